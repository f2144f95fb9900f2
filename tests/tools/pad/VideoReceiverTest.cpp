// The pad's end of a video delivery against a host that sends what it likes.

#include "tools/glyphory-pad/VideoReceiver.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace glyphory::pad {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

const Uuid kLesson = *Uuid::parse("5A5A5A5A-1111-4111-8111-111111111111");

VideoChunkPayload piece(const std::string& video, std::int64_t offset, std::int64_t size,
    std::optional<std::int64_t> total = std::nullopt)
{
    return { kLesson, offset, total.value_or(static_cast<std::int64_t>(video.size())),
        Bytes(video.begin() + offset, video.begin() + offset + size) };
}

VideoCompletePayload done(std::int64_t total)
{
    return { kLesson, total, 1080 };
}

TEST(VideoReceiver, ReassemblesByOffsetFromTheStartOrAResumePoint)
{
    TempDir dir;
    const std::string video = "0123456789abcdefghij";
    // A fresh file, in chunks. A delivery restarted inside what is held is passed over, as the
    // tablet's append does: it completes only once a chunk continues the file.
    VideoReceiver fresh(dir / "a.mp4", kLesson, 0);
    for (const auto& c : { piece(video, 0, 8), piece(video, 8, 8), piece(video, 4, 8), piece(video, 12, 8) })
        EXPECT_EQ(fresh.chunk(c), std::nullopt);
    EXPECT_EQ(fresh.bytes(), 16);
    EXPECT_EQ(fresh.complete(done(20)), "completion of 20 bytes while 16 are held");
    EXPECT_EQ(fresh.chunk(piece(video, 16, 4)), std::nullopt);
    EXPECT_EQ(fresh.complete(done(20)), std::nullopt);
    EXPECT_EQ(fresh.bytes(), 20);
    EXPECT_EQ(readFile(dir / "a.mp4"), video);

    // Resuming keeps the first N bytes (dropping what lay after them) and takes the rest.
    writeFile(dir / "b.mp4", video.substr(0, 6) + "stale tail");
    VideoReceiver resumed(dir / "b.mp4", kLesson, 6);
    EXPECT_EQ(resumed.chunk(piece(video, 6, 14)), std::nullopt);
    EXPECT_EQ(resumed.complete(done(20)), std::nullopt);
    EXPECT_EQ(readFile(dir / "b.mp4"), video);

    // Resuming at the end: the host sends only the completion.
    VideoReceiver whole(dir / "b.mp4", kLesson, 20);
    EXPECT_EQ(whole.complete(done(20)), std::nullopt);
    EXPECT_EQ(readFile(dir / "b.mp4"), video);

    // A file shorter than the resume point, or a negative one, cannot be resumed.
    EXPECT_THROW(VideoReceiver(dir / "b.mp4", kLesson, 21), Error);
    EXPECT_THROW(VideoReceiver(dir / "none.mp4", kLesson, 1), Error);
    EXPECT_THROW(VideoReceiver(dir / "b.mp4", kLesson, -1), Error);
}

TEST(VideoReceiver, RefusesWhatAHostileHostSends)
{
    const std::string video(64, 'v');
    struct Case {
        const char* what;
        std::vector<VideoChunkPayload> accepted; // sent first, taken
        VideoChunkPayload refused;
        std::int64_t held; // file size afterwards
    };
    VideoChunkPayload otherLesson = piece(video, 0, 8);
    otherLesson.lessonID = Uuid::random();
    const Case cases[] = {
        { "past the announced total", {}, { kLesson, 60, 64, Bytes(8, 'x') }, 0 },
        { "offset past the total", {}, { kLesson, 70, 64, Bytes() }, 0 },
        { "negative offset", {}, { kLesson, -4, 64, Bytes(4, 'x') }, 0 },
        { "a total of nothing", {}, { kLesson, 0, 0, Bytes() }, 0 },
        { "a total that changes", { piece(video, 0, 16) }, piece(video, 16, 16, 128), 16 },
        { "a total that shrinks below the first", { piece(video, 0, 16) }, piece(video, 16, 4, 20), 16 },
        { "a gap", { piece(video, 0, 16) }, piece(video, 24, 8), 16 },
        { "another lesson", {}, otherLesson, 0 },
        { "an offset so large the end overflows", {}, { kLesson, INT64_MAX - 2, INT64_MAX, Bytes(8, 'x') },
            0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        VideoReceiver receiver(dir / "v.mp4", kLesson, 0);
        for (const auto& a : c.accepted)
            ASSERT_EQ(receiver.chunk(a), std::nullopt);
        const auto refusal = receiver.chunk(c.refused);
        ASSERT_TRUE(refusal);
        EXPECT_FALSE(refusal->empty());
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(dir / "v.mp4")), c.held) << *refusal;
        EXPECT_EQ(receiver.bytes(), c.held);
    }

    // Completions that do not match what arrived.
    TempDir dir;
    VideoReceiver receiver(dir / "v.mp4", kLesson, 0);
    ASSERT_EQ(receiver.chunk(piece(video, 0, 32)), std::nullopt);
    EXPECT_TRUE(receiver.complete(done(64))) << "bytes missing";
    EXPECT_TRUE(receiver.complete(done(32))) << "a total other than the chunks'";
    VideoCompletePayload foreign = done(64);
    foreign.lessonID = Uuid::random();
    ASSERT_EQ(receiver.chunk(piece(video, 32, 32)), std::nullopt);
    EXPECT_TRUE(receiver.complete(foreign));
    EXPECT_EQ(receiver.complete(done(64)), std::nullopt);
}

} // namespace
} // namespace glyphory::pad
