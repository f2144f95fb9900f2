/*
 * Checks how SelfieFeed reads pictures ahead and hands them out by frame number. scheduleDecode
 * sets the frame before which decoding may run, decoded pictures are parked, and selfie takes them
 * out, waiting when its frame is not there yet. StubSelfie records the times asked and returns a
 * new picture per read, so the tests can tell a repeated picture from a fresh one.
 */
#include "PipelineFixtures.h"

#include "render/pipeline/SelfieFeed.h"

#include <gtest/gtest.h>

#include <future>

namespace glyphory {
namespace {

using test::eventually;
using test::StubSelfie;

struct FeedCase {
    int64_t first;
    std::vector<double> read; // times asked of the reader, in frames
};

TEST(SelfieFeedTest, ReadsEvenFramesInOrderAndRepeatsTheirPictureOnOddFrames)
{
    // Starting at 11 there is no even frame before it to repeat, so 11 is read itself; 13 then
    // repeats 12, and 15 repeats 14.
    for (const FeedCase& c : { FeedCase { 10, { 10, 12, 14 } }, FeedCase { 11, { 11, 12, 14 } } }) {
        SCOPED_TRACE(c.first);
        auto reader = std::make_shared<StubSelfie>();
        SelfieFeed feed(reader, 30, c.first, 100);
        // The limit is exclusive: from 10, frames 10 to 14 are decoded.
        feed.scheduleDecode(c.first + 5);
        std::vector<std::optional<QImage>> images;
        for (int64_t f = c.first; f < c.first + 5; ++f)
            images.push_back(feed.selfie(f));
        EXPECT_TRUE(eventually([&] { return feed.parkedCount() == 0; }));
        // The list of asked times has no lock, so it is read only after the cancel.
        feed.cancel();
        ASSERT_EQ(reader->asked.size(), c.read.size());
        for (size_t k = 0; k < c.read.size(); ++k)
            EXPECT_DOUBLE_EQ(reader->asked[k], c.read[k] / 30.0);
        for (int64_t f = c.first; f < c.first + 5; ++f) {
            const auto& image = images[size_t(f - c.first)];
            ASSERT_TRUE(image);
            // The first frame has no predecessor to compare with.
            if (f == c.first)
                continue;
            const qint64 before = images[size_t(f - 1 - c.first)]->cacheKey();
            if (f % 2 != 0) {
                EXPECT_EQ(image->cacheKey(), before) << f; // the very picture of the even frame before
            } else {
                EXPECT_NE(image->cacheKey(), before) << f;
            }
        }
    }
}

TEST(SelfieFeedTest, AFrameWithoutPictureIsAnsweredWithNoneAndItsSuccessorIsRead)
{
    auto reader = std::make_shared<StubSelfie>();
    reader->noPictureAtFrame = 12;
    SelfieFeed feed(reader, 30, 10, 100);
    feed.scheduleDecode(14);
    EXPECT_TRUE(feed.selfie(10));
    EXPECT_TRUE(feed.selfie(11));
    EXPECT_FALSE(feed.selfie(12));
    // Frame 13 would normally repeat 12, but there is no picture to repeat, so it is read on its
    // own.
    EXPECT_TRUE(feed.selfie(13));
    feed.cancel();
    EXPECT_EQ(reader->asked.size(), 3u); // 10, 12 and 13
}

TEST(SelfieFeedTest, WaitsForFramesNotDecodedAndStopsAtTheEndAndOnCancel)
{
    auto reader = std::make_shared<StubSelfie>();
    SelfieFeed feed(reader, 30, 0, 4);
    auto waiting = std::async(std::launch::async, [&] { return feed.selfie(2); });
    // Nothing is scheduled yet, so the call has to be still waiting.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
    feed.scheduleDecode(100); // only up to the end of the range
    EXPECT_TRUE(waiting.get());
    EXPECT_FALSE(feed.selfie(4)); // at the end: none at once
    EXPECT_TRUE(eventually([&] { return feed.parkedCount() == 3; })); // 0, 1 and 3
    // Four frames took two reads, 0 and 2; frames 1 and 3 repeat them.
    EXPECT_EQ(reader->asked.size(), 2u);

    // After a cancel: parked pictures are still handed out, any other frame is none at once.
    auto reader2 = std::make_shared<StubSelfie>();
    SelfieFeed cancelled(reader2, 30, 0, 100);
    cancelled.scheduleDecode(2);
    // Both frames must be parked before the cancel, or the later selfie(1) could find nothing.
    EXPECT_TRUE(eventually([&] { return cancelled.parkedCount() == 2; }));
    // Frame 5 lies past the scheduled limit of 2, so only the cancel can end this wait.
    auto stuck = std::async(std::launch::async, [&] { return cancelled.selfie(5); });
    EXPECT_EQ(stuck.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    cancelled.cancel();
    EXPECT_FALSE(stuck.get());
    EXPECT_TRUE(cancelled.selfie(1));
    cancelled.scheduleDecode(50);
    EXPECT_FALSE(cancelled.selfie(2));
    EXPECT_EQ(reader2->asked.size(), 1u); // queued decoding stopped before another frame
}

} // namespace
} // namespace glyphory
