// A cached video is saved into the exports folder and streamed to the tablet side by side: the
// stream runs while the saved copy is still being flushed, the tablet's completion waits until the
// save has ended well, the job ends only after both, and a save that fails stops the stream (or
// holds back the completion) and fails the job with its own sentence.

#include "ServiceHarness.h"

#include "core/tabletexport/SavedExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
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
    options.renderer = h.renderer;
    options.files = standardExportFileSteps();
    options.files.saveExport
        = [flush](const fs::path& video, const fs::path& bundle, const fs::path& folder) {
              fs::path saved = saveExport(video, bundle, folder);
              for (int i = 0; i < 10000 && flush->hold; ++i)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              if (flush->fail)
                  throw Error("The exports drive failed while the video was saved.");
              flush->returned = true;
              return saved;
          };
    h.service = std::make_unique<MacExportService>(h.link,
        MacExportService::Environment { *h.activity, *h.storage, h.defaults, h.timers }, std::move(options));
    QObject::connect(h.service.get(), &MacExportService::jobEnded, [&h](const QString&) { ++h.ended; });
}

// Every file in `folder` with its bytes.
std::map<std::string, std::string> filesIn(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

long completions(const ServiceHarness& h)
{
    return std::count_if(h.link.transcript.begin(), h.link.transcript.end(),
        [](const std::string& line) { return line.rfind("complete ", 0) == 0; });
}

// Runs until every chunk of the stream is sent and acknowledged, then a little longer: the sender
// is at its completion.
bool streamedWhole(ServiceHarness& h)
{
    const bool sent = h.runUntil([&] { return !h.link.chunks.empty() && h.link.loop.unacknowledged() == 0; });
    h.settle(1);
    return sent;
}

// A lesson rendered once, so that every later request for it is a cache hit, on a service whose
// save is `flush`'s.
class ExportServiceCachedDelivery : public testing::Test {
protected:
    void SetUp() override
    {
        saveWith(h, flush);
        h.writeLesson(id);
        h.service->handle(ServiceHarness::request(id));
        ASSERT_TRUE(h.runUntil([&] { return h.ended == 1; }));
        ASSERT_TRUE(h.link.complete.has_value());
        h.link.chunks.clear();
        h.link.transcript.clear();
        h.link.complete.reset();
    }

    // Asks for the cached video again with its save held in the flush, failing there when `fail`.
    void askWithFlushHeld(bool fail = false)
    {
        flush->hold = true;
        flush->fail = fail;
        flush->returned = false;
        h.service->handle(ServiceHarness::request(id));
    }

    // The job failed with the save's own sentence, and the tablet heard no completion.
    void expectFailedBySave()
    {
        const std::string message = "The exports drive failed while the video was saved.";
        EXPECT_FALSE(h.link.complete.has_value());
        EXPECT_EQ(h.link.transcript.back(), "failed " + message);
        EXPECT_EQ(h.service->status(), "iPad export failed — " + message);
    }

    ServiceHarness h;
    std::shared_ptr<SlowFlush> flush = std::make_shared<SlowFlush>();
    Uuid id = Uuid::random();
};

TEST_F(ExportServiceCachedDelivery, StreamsWhileTheSaveFlushesAndCompletesAfterIt)
{
    askWithFlushHeld();
    ASSERT_TRUE(streamedWhole(h));
    EXPECT_FALSE(flush->returned);
    EXPECT_FALSE(h.link.complete.has_value()) << "the tablet heard of a whole video before its save ended";
    EXPECT_FALSE(h.idle()) << "the job ended before its save";
    EXPECT_EQ(h.ended, 1);

    flush->hold = false;
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 2; }));
    EXPECT_TRUE(flush->returned);
    EXPECT_EQ(h.received(), readFile(h.exports / "Lesson.mp4"));
    EXPECT_EQ(h.service->status(), "Video ready on Mac and iPad");
    EXPECT_EQ(h.link.transcript.back(), "complete 5");
    EXPECT_EQ(completions(h), 1);
}

TEST_F(ExportServiceCachedDelivery, AFailedSaveStopsTheStreamAndIsTheJobsFailure)
{
    // The tablet holds its acknowledgements: the stream waits with its chunk in flight.
    h.link.holdAcks = true;
    askWithFlushHeld(true);
    ASSERT_TRUE(h.runUntil([&] { return !h.link.chunks.empty(); }));
    flush->hold = false;
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 2; }));

    expectFailedBySave();

    // The next request runs.
    flush->fail = false;
    h.link.holdAcks = false;
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 3; }));
    EXPECT_TRUE(h.link.complete.has_value());
}

TEST_F(ExportServiceCachedDelivery, ASaveThatFailsAfterTheWholeStreamSendsNoCompletion)
{
    const fs::path lessonFolder = h.exports / id.toString();
    const auto cached = filesIn(lessonFolder);

    // The flush, sidecar or rename fails only after the tablet acknowledged every chunk.
    askWithFlushHeld(true);
    ASSERT_TRUE(streamedWhole(h));
    flush->hold = false;
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 2; }));

    expectFailedBySave();
    EXPECT_EQ(filesIn(lessonFolder), cached) << "the render cache changed";
}

// A cancel, then a pause, that comes while the completion waits for the flush; each on its own
// request for the cached video.
TEST_F(ExportServiceCachedDelivery, CancelAndPauseWhileTheCompletionWaitsForTheSave)
{
    struct Case {
        const char* name;
        bool cancel; // else pause, resumed once the save has ended
    };
    for (const Case c : { Case { "cancel", true }, Case { "pause", false } }) {
        SCOPED_TRACE(c.name);
        const int ended = h.ended;
        h.link.transcript.clear();
        h.link.complete.reset();
        askWithFlushHeld();
        ASSERT_TRUE(streamedWhole(h));
        if (c.cancel)
            h.service->cancel(id);
        else
            h.service->pause(id);
        flush->hold = false;
        ASSERT_TRUE(h.runUntil([&] { return flush->returned.load(); }));
        h.settle(1);

        if (c.cancel) {
            ASSERT_TRUE(h.runUntil([&] { return h.ended == ended + 1; }));
            EXPECT_FALSE(h.link.complete.has_value());
            EXPECT_EQ(h.link.transcript.back(), "failed Cancelled on Mac.");
            EXPECT_EQ(h.service->status(), "iPad export cancelled");
            continue;
        }
        EXPECT_FALSE(h.link.complete.has_value()) << "completed while paused";
        EXPECT_EQ(h.ended, ended);
        h.service->resume(id);
        ASSERT_TRUE(h.runUntil([&] { return h.ended == ended + 1; }));
        EXPECT_EQ(completions(h), 1);
        EXPECT_EQ(h.service->status(), "Video ready on Mac and iPad");
    }
}

} // namespace
} // namespace glyphory
