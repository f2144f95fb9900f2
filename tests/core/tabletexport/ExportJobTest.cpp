// Whole tablet jobs over the link twin: waiting for the lesson, rendering in pieces, the render
// cache, saving, delivering from a resume offset, and the failures a job reports.

#include "ServiceHarness.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

// The test renderer writes frame ranges as text, so a saved video can be compared as a string. A
// three-second lesson made in one piece reads "0-90;", which is 30 frames a second.
std::string exportCopy(const ServiceHarness& h, const std::string& title)
{
    return readFile(h.exports / (title + ".mp4"));
}

// Two requests share one worker: the first lesson is there already, while the second job waits for
// its lesson. The counter h.ended is the clock of the script, and each step waits for it before
// the next change is made.
TEST(ExportServiceJob, ScriptedRunOfRequestsArrivalsAndLinkFlips)
{
    ServiceHarness h;
    const Uuid inLibrary = Uuid::random(), onItsWay = Uuid::random();
    h.writeLesson(inLibrary, 3, "First");
    h.service->handle(ServiceHarness::request(inLibrary));
    h.service->handle(ServiceHarness::request(onItsWay));
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 1; }));
    const std::string first = exportCopy(h, "First");
    EXPECT_EQ(first, "0-90;");
    EXPECT_EQ(h.received(), first);
    EXPECT_TRUE(h.runUntil([&] { return h.service->status() == "Waiting for lesson from iPad…"; }));

    // The second lesson lands while the link is down; the job renders and saves, and the
    // delivery that finds no link leaves the video on the desktop.
    h.link.linkState = LinkState::failed;
    // The lesson is written in a side folder and then renamed into the library, so it appears
    // there complete. Only then is the service told, with the final path.
    fs::create_directories(h.dir / "Incoming");
    const auto landed = h.writeLesson(onItsWay, 3, "Second", h.dir / "Incoming");
    const auto moved = h.lessons / landed.filename();
    fs::rename(landed, moved);
    // Emptied so that the check for no chunks below speaks of the second delivery alone.
    h.link.chunks.clear();
    h.link.loop.setConnected(false);
    h.service->lessonArrived(moved);
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 2; }));
    // A delivery without a link still ends the job, and the row counts as Done because the video
    // is saved. Only the status text says that the tablet has yet to get it.
    EXPECT_EQ(h.service->status(), "Video saved on Mac — waiting for iPad");
    EXPECT_EQ(exportCopy(h, "Second"), "0-90;");
    EXPECT_TRUE(h.link.chunks.empty());
    const auto row = h.activity->activity(MacExportService::activityID(onItsWay));
    ASSERT_TRUE(row);
    EXPECT_TRUE(std::holds_alternative<ExportActivity::Done>(row->stage));

    // Back up: the tablet asks again with what it holds and gets the rest from the cache.
    h.link.linkState = LinkState::connected;
    h.link.loop.setConnected(true);
    auto again = ServiceHarness::request(onItsWay);
    // The tablet claims the first two bytes, "0-". The service sends "90;" from offset 2, and the
    // received check puts the two together as "0-90;".
    again.resumeOffset = 2;
    h.service->handle(again);
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 3; }));
    // One render for each lesson. The third request added none.
    EXPECT_EQ(h.renderer->renders, 2);
    EXPECT_EQ(h.received("0-"), exportCopy(h, "Second"));
    ASSERT_FALSE(h.link.chunks.empty());
    EXPECT_EQ(h.link.chunks.front().offset, 2);
    EXPECT_EQ(h.service->status(), "Video ready on Mac and iPad");

    // "sending" comes only when a watcher tick falls inside a delivery: left out here.
    auto transcript = h.link.transcript;
    std::erase(transcript, "sending");
    // "rendering" appears once for two renders because the second ran with the link down.
    // "complete 5" gives the length of the whole video, even when only the last three bytes were
    // sent.
    EXPECT_EQ(transcript,
        (std::vector<std::string> { "queued q=0", "queued q=1", "rendering", "chunk", "complete 5",
            "queued q=0", "chunk", "complete 5" }));
    EXPECT_TRUE(h.logged("Mac export cache hit id=" + onItsWay.toString()));
}

// An offset makes sense only against the very file the tablet holds part of. After a fresh render
// the service cannot continue that file, so it refuses the delivery but keeps the result for the
// next request.
TEST(ExportServiceJob, ResumeOffsetAppliesOnlyToAVideoTheTabletAlreadyHad)
{
    ServiceHarness h;
    const Uuid id = Uuid::random();
    h.writeLesson(id, 3, "Lesson");
    auto stale = ServiceHarness::request(id);
    stale.resumeOffset = 3; // bytes of some earlier file
    h.service->handle(stale);
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 1; }));
    // A fresh render is another file: no stream a tablet would have to refuse, but a sentence;
    // the video is saved and cached all the same.
    EXPECT_TRUE(h.link.chunks.empty());
    EXPECT_NE(
        std::find(h.link.transcript.begin(), h.link.transcript.end(), "failed " + freshRenderResumeText(3)),
        h.link.transcript.end());
    EXPECT_EQ(exportCopy(h, "Lesson"), "0-90;");
    // Asked again from the start, it comes from the cache.
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 2; }));
    ASSERT_FALSE(h.link.chunks.empty());
    EXPECT_EQ(h.link.chunks.front().offset, 0);
    EXPECT_EQ(h.received(), exportCopy(h, "Lesson"));

    // A negative offset is treated as 0. With 4 the tablet already has "0-90" and just the ";" is
    // sent.
    for (const std::int64_t offset : { -5LL, 0LL, 4LL }) {
        h.link.chunks.clear();
        auto r = ServiceHarness::request(id);
        r.resumeOffset = offset;
        h.service->handle(r);
        const int before = h.ended;
        ASSERT_TRUE(h.runUntil([&] { return h.ended == before + 1; }));
        ASSERT_FALSE(h.link.chunks.empty()) << offset;
        EXPECT_EQ(h.link.chunks.front().offset, std::max<std::int64_t>(offset, 0)) << offset;
        // The argument is what the tablet held before, cut to the clamped offset, so that held and
        // sent bytes together must give the full video.
        EXPECT_EQ(h.received(std::string("0-90;").substr(0, std::max<std::int64_t>(offset, 0))), "0-90;");
    }
    // One render serves all five requests of this test.
    EXPECT_EQ(h.renderer->renders, 1);
}

// The first job only fills the cache. The second is frozen in its delivery, so the two further
// requests are certain to meet a running stream.
TEST(ExportServiceJob, RepeatedRequestMidStreamRestartsTheDeliveryAndAnotherLookIsRefused)
{
    ServiceHarness h;
    const Uuid id = Uuid::random();
    h.writeLesson(id);
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 1; }));
    h.link.chunks.clear();
    // Without acknowledgements the delivery stays open after its first chunk, which leaves time
    // for the requests below.
    h.link.holdAcks = true;
    h.service->handle(ServiceHarness::request(id)); // from the cache
    ASSERT_TRUE(h.runUntil([&] { return !h.link.chunks.empty(); }));
    h.link.transcript.clear();
    // Another height is another export of the same lesson. It is refused with a sentence and must
    // not disturb the stream in progress.
    auto otherLook = ServiceHarness::request(id, 1080);
    h.service->handle(otherLook);
    auto again = ServiceHarness::request(id);
    again.resumeOffset = 3;
    h.service->handle(again);
    // With acknowledgements still held, the second chunk can come only from the restart at offset
    // 3, not from the first delivery moving on.
    ASSERT_TRUE(h.runUntil([&] { return h.link.chunks.size() == 2; }));
    h.link.holdAcks = false;
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 2; }));
    EXPECT_EQ(h.link.chunks[0].offset, 0);
    EXPECT_EQ(h.link.chunks[1].offset, 3);
    EXPECT_EQ(h.received(), "0-90;");
    auto transcript = h.link.transcript;
    std::erase(transcript, "sending");
    // The repeat joins the running job instead of queueing: no "queued" notice is sent, and one
    // "complete" answers both requests.
    EXPECT_EQ(transcript,
        (std::vector<std::string> {
            "failed Another export of this lesson is running. Try again when it finishes.", "chunk",
            "complete 5" }));
    EXPECT_EQ(h.renderer->renders, 1);
}

TEST(ExportServiceJob, ChangedLookRendersAgainAndTheSameLookDoesNot)
{
    ServiceHarness h;
    const Uuid id = Uuid::random();
    const auto bundle = h.writeLesson(id, 3, "Lesson");
    auto blue = ServiceHarness::request(id);
    blue.stageBackground = "blue";
    // The counter runs on through both loops, so h.ended is i + 1 after round i. Round 0 renders
    // and round 1 is answered from the cache.
    for (int i = 0; i < 2; ++i) {
        h.service->handle(blue);
        ASSERT_TRUE(h.runUntil([&] { return h.ended == i + 1; }));
    }
    EXPECT_EQ(h.renderer->renders, 1);

    // Changed on the desktop, then the same request: same cache name, another fingerprint.
    ProjectBundle(bundle).updateProject([](Project& p) { p.duration = 2.5; });
    for (int i = 2; i < 4; ++i) {
        h.service->handle(blue);
        ASSERT_TRUE(h.runUntil([&] { return h.ended == i + 1; }));
    }
    // Rounds 2 and 3 add one render between them: the new duration misses the cache once, and its
    // result then serves the last round.
    EXPECT_EQ(h.renderer->renders, 2);
}

// Two pauses cut a 90-frame video at frames 30 and 60. What was finished before each cut has to be
// kept, and the pieces joined in order.
TEST(ExportServiceJob, PauseMidPieceKeepsTrimmedPartsJoinedInOrder)
{
    ServiceHarness h;
    const Uuid id = Uuid::random();
    h.writeLesson(id, 3, "Lesson");
    // Stops the test renderer at frame 30, so the pause lands at a known place. The value is moved
    // to 60 while the job is paused, before rendering goes on.
    h.renderer->holdAt = 30;
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return h.renderer->held.load(); }, 0.05));
    h.service->pause(id);
    ASSERT_TRUE(h.runUntil([&] { return !h.renderer->held.load(); }, 0.05));
    // Held at the next checkpoint: time passes, nothing renders.
    h.settle(2);
    EXPECT_EQ(h.renderer->renders, 1);
    h.renderer->holdAt = 60;
    h.service->resume(id);
    ASSERT_TRUE(h.runUntil([&] { return h.renderer->held.load(); }, 0.05));
    // Pause and resume come back to back, with no turn of the loop between them. The piece is
    // still cut at frame 60, as the three ranges below show.
    h.service->pause(id);
    h.service->resume(id);
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 1; }));

    EXPECT_EQ(exportCopy(h, "Lesson"), "0-30;30-60;60-90;");
    EXPECT_EQ(h.renderer->stitched, (std::vector<std::string> { "part-0.mp4", "part-1.mp4", "part-2.mp4" }));
    // Only the two interrupted parts are trimmed, each to 1.0 second, which is its 30 frames. The
    // last part ran to its end and needs no trim.
    ASSERT_EQ(h.renderer->trims.size(), 2u);
    EXPECT_EQ(h.renderer->trims[0], std::make_pair(std::string("part-0.mp4"), 1.0));
    EXPECT_EQ(h.renderer->trims[1], std::make_pair(std::string("part-1.mp4"), 1.0));
    EXPECT_EQ(h.received(), exportCopy(h, "Lesson"));
    // No work folder stays behind.
    h.settle(0.5);
    // rfind with position 0 looks only at the start of the name, so it returns 0 exactly when the
    // name begins with the prefix.
    for (const auto& e : fs::directory_iterator(h.exports / id.toString()))
        EXPECT_NE(e.path().filename().string().rfind(".mac-render-", 0), 0u) << e.path();
}

TEST(ExportServiceJob, FailuresReachTheTabletWithAClearSentence)
{
    const struct {
        const char* name;
        // Runs after the request was handed over and before the test waits for the end, so a case
        // can supply the lesson, break something or do nothing.
        std::function<void(ServiceHarness&, const Uuid&)> arrange;
        std::string message;
        // The step given to runUntil. At 5 seconds the ten-minute wait is over in about 120 steps,
        // while 0.05 would need 12,000.
        double step;
    } cases[] = {
        { "lesson never comes", [](ServiceHarness&, const Uuid&) {},
            "Lesson did not arrive within 10 minutes.", 5 },
        { "upload failed",
            [](ServiceHarness& h, const Uuid& id) {
                // The failed transfer is reported only once the job shows a status, so that there
                // is a waiting job to receive it.
                h.runUntil([&] { return h.service->status().has_value(); });
                h.service->lessonTransferFailed(id, "Lesson transfer failed — tap Try again on the iPad");
            },
            "Lesson transfer failed — tap Try again on the iPad", 0.05 },
        { "lesson still recording",
            [](ServiceHarness& h, const Uuid& id) {
                h.writeLesson(id);
                h.lookRefused = true;
            },
            "This lesson is still being recorded on the Mac; finish the recording, then export it again.",
            0.05 },
        { "duration without a frame count",
            [](ServiceHarness& h, const Uuid& id) { h.writeLesson(id, 1e300); },
            "This lesson's length is not a usable number of seconds, so it cannot be rendered.", 0.05 },
        { "renderer writes nothing",
            [](ServiceHarness& h, const Uuid& id) {
                h.writeLesson(id);
                // The lesson is fine but the renderer yields no frames, so the job gets as far as
                // joining and fails there with no parts.
                h.renderer->frames = 0;
            },
            "stitch: no parts", 0.05 },
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        const Uuid id = Uuid::random();
        auto r = ServiceHarness::request(id);
        // A stage background makes the request carry a look, so each job has a look to write into
        // the lesson. The refused look needs this to be reached.
        r.stageBackground = "grey";
        h.service->handle(r);
        c.arrange(h, id);
        ASSERT_TRUE(h.runUntil([&] { return h.ended == 1; }, c.step, 30000)) << c.name;
        ASSERT_FALSE(h.link.transcript.empty());
        // Only the last entry is compared, because earlier notices such as "queued" come before
        // the failure. The status and the activity row must carry the same sentence.
        EXPECT_EQ(h.link.transcript.back(), "failed " + c.message) << c.name;
        EXPECT_EQ(h.service->status(), "iPad export failed — " + c.message) << c.name;
        const auto row = h.activity->activity(MacExportService::activityID(id));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->stage, ExportActivity::Stage(ExportActivity::Failed { c.message })) << c.name;
    }
}

// The scratchpad copy is part of the export: its failure fails the job with its own sentence,
// while the video already saved in the exports folder stays there.
TEST(ExportServiceJob, AFailedScratchpadCopyFailsTheExportAndKeepsTheSavedVideo)
{
    ServiceHarness h;
    h.scratchpadFails = true;
    const Uuid id = Uuid::random();
    h.writeLesson(id);
    h.service->handle(ServiceHarness::request(id));
    ASSERT_TRUE(h.runUntil([&] { return h.ended == 1; }));
    const std::string message = "The scratchpad image could not be copied.";
    ASSERT_FALSE(h.link.transcript.empty());
    EXPECT_EQ(h.link.transcript.back(), "failed " + message);
    EXPECT_EQ(h.service->status(), "iPad export failed — " + message);
    // The tablet is told of the failure alone. A completion as well would have it treat the export
    // as finished.
    EXPECT_FALSE(h.link.complete.has_value());
    EXPECT_TRUE(fs::is_regular_file(h.exports / "Lesson.mp4"));
    EXPECT_GT(fs::file_size(h.exports / "Lesson.mp4"), 0u);
    EXPECT_TRUE(atomicWriteTemporaries(h.exports).empty());
}

} // namespace
} // namespace glyphory
