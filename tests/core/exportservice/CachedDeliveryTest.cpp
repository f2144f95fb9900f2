// A cached video is saved into the exports folder and streamed to the tablet side by side: the
// stream runs while the saved copy is still being flushed, the job ends only after both, and a
// save that fails stops the stream and fails the job with its own sentence.

#include "ServiceHarness.h"

#include "core/exportservice/SavedExport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

// The real save, then a wait while `hold` is set, as a slow flush of the copy would keep it;
// then it fails when `fail` is set.
struct SlowFlush {
    std::atomic<bool> hold { false };
    std::atomic<bool> fail { false };
    std::atomic<bool> returned { false };
};

// Gives the harness a service like its own whose save is `flush`'s.
void saveWith(ServiceHarness& h, const std::shared_ptr<SlowFlush>& flush)
{
    MacExportService::Options options;
    options.activity = h.activity.get();
    options.storage = h.storage.get();
    options.defaults = &h.defaults;
    options.timers = &h.timers;
    options.renderer = h.renderer;
    options.files = standardExportFileSteps();
    options.files.saveExport = [flush](const fs::path& video, const fs::path& bundle, const fs::path& folder) {
        const fs::path saved = saveExport(video, bundle, folder);
        for (int i = 0; i < 10000 && flush->hold; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (flush->fail)
            throw Error("The exports drive failed while the video was saved.");
        flush->returned = true;
        return saved;
    };
    h.service = std::make_unique<MacExportService>(h.link, std::move(options));
    QObject::connect(h.service.get(), &MacExportService::jobEnded, [&h](const QString&) { ++h.ended; });
}

// Renders the lesson once, so that the next request for it is a cache hit.
void renderOnce(ServiceHarness& h, const Uuid& id)
{
    h.writeLesson(id);
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 1; }));
    ASSERT_TRUE(h.link.complete.has_value());
    h.link.chunks.clear();
    h.link.transcript.clear();
    h.link.complete.reset();
}

TEST(ExportServiceCachedDelivery, StreamsWhileTheSaveFlushesAndEndsAfterBoth)
{
    ServiceHarness h;
    const auto flush = std::make_shared<SlowFlush>();
    saveWith(h, flush);
    const Uuid id = Uuid::random();
    renderOnce(h, id);

    flush->hold = true;
    flush->returned = false;
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return h.link.complete.has_value(); }));
    EXPECT_FALSE(flush->returned);
    h.settle(1);
    EXPECT_FALSE(h.idle()) << "the job ended before its save";
    EXPECT_EQ(h.ended, 1);

    flush->hold = false;
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 2; }));
    EXPECT_TRUE(flush->returned);
    EXPECT_EQ(h.received(), readFile(h.exports / "Lesson.mp4"));
    EXPECT_EQ(h.service->status(), "Video ready on Mac and iPad");
    EXPECT_EQ(h.link.transcript.back(), "complete 5");
}

TEST(ExportServiceCachedDelivery, AFailedSaveStopsTheStreamAndIsTheJobsFailure)
{
    ServiceHarness h;
    const auto flush = std::make_shared<SlowFlush>();
    saveWith(h, flush);
    const Uuid id = Uuid::random();
    renderOnce(h, id);

    // The tablet holds its acknowledgements: the stream waits with its chunk in flight.
    flush->hold = true;
    flush->fail = true;
    h.link.holdAcks = true;
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return !h.link.chunks.empty(); }));
    flush->hold = false;
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 2; }));

    const std::string message = "The exports drive failed while the video was saved.";
    EXPECT_FALSE(h.link.complete.has_value());
    EXPECT_EQ(h.link.transcript.back(), "failed " + message);
    EXPECT_EQ(h.service->status(), "iPad export failed — " + message);

    // The next request runs.
    flush->fail = false;
    h.link.holdAcks = false;
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 3; }));
    EXPECT_TRUE(h.link.complete.has_value());
}

} // namespace
} // namespace glyphory
