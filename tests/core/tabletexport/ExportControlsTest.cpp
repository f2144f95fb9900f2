// Pause, resume and cancel in every state of a request, from the queue to the delivery.

#include "ServiceHarness.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

// The cancel test goes through all six states; the pause test leaves out queuedPaused and
// beforeWait.
enum class State { queued, queuedPaused, beforeWait, waiting, rendering, delivering };

const char* nameOf(State s)
{
    switch (s) {
    case State::queued:
        return "queued";
    case State::queuedPaused:
        return "queued-paused";
    case State::beforeWait:
        return "before the wait";
    case State::waiting:
        return "waiting for the lesson";
    case State::rendering:
        return "rendering";
    case State::delivering:
        return "delivering";
    }
    return "";
}

// Brings a request for `id` into `state`. A queued state sits behind a job that waits for a
// lesson that never comes (`blocker`).
void bringInto(ServiceHarness& h, State state, const Uuid& id, const Uuid& blocker)
{
    // The function returns void because ASSERT_TRUE leaves it with a plain return. Each case stops
    // at a point the request can't pass by itself, or returns before the event loop has run, so
    // the control that follows meets a known state.
    switch (state) {
    case State::queued:
    case State::queuedPaused:
        h.service->handle(ServiceHarness::request(blocker));
        // A status shows that the blocker has been taken up, so the request for `id` lines up
        // behind it. Its lesson is written first, so that later only the blocker keeps it back.
        ASSERT_TRUE(h.runUntil([&] { return h.service->status().has_value(); }));
        h.writeLesson(id);
        h.service->handle(ServiceHarness::request(id));
        if (state == State::queuedPaused)
            h.service->pause(id);
        return;
    case State::beforeWait:
        // The job is still in its storage check when the control arrives.
        h.service->handle(ServiceHarness::request(id));
        return;
    case State::waiting:
        h.service->handle(ServiceHarness::request(id));
        // No lesson is written for `id`, so the job gets as far as waiting and stays there.
        ASSERT_TRUE(h.runUntil([&] { return h.service->status() == "Waiting for lesson from iPad…"; }));
        return;
    case State::rendering:
        h.writeLesson(id);
        // Set before the request, so the render can't run past frame 30 unheld.
        h.renderer->holdAt = 30;
        h.service->handle(ServiceHarness::request(id));
        ASSERT_TRUE(h.runUntil([&] { return h.renderer->held.load(); }));
        return;
    case State::delivering:
        h.writeLesson(id);
        // Without acknowledgements the delivery can't finish, so a first chunk seen on the link
        // means the job is still delivering.
        h.link.holdAcks = true;
        h.service->handle(ServiceHarness::request(id));
        ASSERT_TRUE(h.runUntil([&] { return !h.link.chunks.empty(); }));
        return;
    }
}

// Writes the bundle outside the lessons folder and renames it in, so it appears there whole, never
// half written. Only then is the service told of it.
void arrive(ServiceHarness& h, const Uuid& id)
{
    const auto bundle = h.writeLesson(id, 3, "Arrived", h.dir.path());
    const auto moved = h.lessons / bundle.filename();
    fs::rename(bundle, moved);
    h.service->lessonArrived(moved);
}

TEST(ExportServiceControls, CancelInEveryStateEndsTheRequestAndTheNextOneRuns)
{
    for (const State state : { State::queued, State::queuedPaused, State::beforeWait, State::waiting,
             State::rendering, State::delivering }) {
        ServiceHarness h;
        const Uuid id = Uuid::random(), blocker = Uuid::random();
        bringInto(h, state, id, blocker);
        // Drops what bringInto caused, so the first line afterwards is the answer to the cancel.
        h.link.transcript.clear();
        h.service->cancel(id);
        // Nothing waits out a time-out: the job ends without time moving on.
        ASSERT_TRUE(h.runUntil(
            [&] {
                return std::count(
                           h.link.transcript.begin(), h.link.transcript.end(), "failed Cancelled on Mac.")
                    == 1;
            },
            0, 5000))
            << nameOf(state);
        // The tablet hears "cancelled" before the job's failure, in queued states too.
        EXPECT_EQ(h.link.transcript.front(), "cancelled") << nameOf(state);
        const auto row = h.activity->activity(MacExportService::activityID(id));
        ASSERT_TRUE(row) << nameOf(state);
        EXPECT_EQ(row->stage, ExportActivity::Stage(ExportActivity::Failed { "Cancelled" })) << nameOf(state);
        // In the queued states the blocker may still be the active job, so this asks only that
        // `id` is not.
        EXPECT_TRUE(h.runUntil([&] { return h.service->activeLessonID() != id; }, 0)) << nameOf(state);
        // Ends the job in front in the queued states. In the others the blocker was never
        // requested, and cancelling an unknown request does nothing.
        h.service->cancel(blocker);
        h.link.holdAcks = false;
        ASSERT_TRUE(h.runUntil([&] { return h.idle(); })) << nameOf(state);
        // In the queued states the blocker was cancelled after `id`, so the status there would not
        // speak for `id` alone.
        if (state != State::queued && state != State::queuedPaused) {
            EXPECT_EQ(h.service->status(), "iPad export cancelled") << nameOf(state);
        }
        if (state == State::rendering) {
            EXPECT_FALSE(fs::exists(h.exports / "Lesson.mp4"));
        }

        // The next request for the same lesson starts neither paused nor cancelled.
        if (state == State::beforeWait || state == State::waiting)
            h.writeLesson(id);
        // A delivery that was cancelled has already sent a chunk, which would otherwise be counted
        // into the video received next.
        h.link.chunks.clear();
        h.renderer->holdAt = -1;
        h.service->handle(ServiceHarness::request(id));
        ASSERT_TRUE(h.runUntil([&] { return h.link.complete && h.idle(); })) << nameOf(state);
        // One piece from 0 to 90 shows that no cut or pause of the cancelled job carried over.
        EXPECT_EQ(h.received(), "0-90;") << nameOf(state);
    }
}

TEST(ExportServiceControls, PauseThenResumeInEveryStateGivesTheWholeVideo)
{
    for (const State state : { State::queued, State::waiting, State::rendering, State::delivering }) {
        ServiceHarness h;
        const Uuid id = Uuid::random(), blocker = Uuid::random();
        bringInto(h, state, id, blocker);
        h.link.transcript.clear();
        h.service->pause(id);
        h.service->pause(id); // a second pause sends nothing
        // Checked without running the event loop, so pause() itself must send the line.
        EXPECT_EQ(h.link.transcript, std::vector<std::string> { "paused" }) << nameOf(state);
        h.settle(2);
        // Paused: no progress of this request reaches the tablet.
        EXPECT_EQ(h.link.transcript, std::vector<std::string> { "paused" }) << nameOf(state);
        h.service->resume(id);
        h.service->resume(id); // a second resume sends nothing
        EXPECT_EQ(h.link.transcript, (std::vector<std::string> { "paused", "resumed" })) << nameOf(state);
        // A queued request doesn't set the status: the text is still the blocker's, which waits
        // for its own lesson.
        EXPECT_EQ(h.service->status(),
            state == State::waiting || state == State::queued ? "Waiting for lesson from iPad…"
                                                              : "Resuming iPad export…")
            << nameOf(state);
        // Resuming alone isn't enough in these states: a waiting job needs its lesson, a queued
        // one needs the blocker gone, and a delivery needs its acknowledgements back.
        if (state == State::waiting)
            arrive(h, id);
        if (state == State::queued)
            h.service->cancel(blocker);
        h.link.holdAcks = false;
        ASSERT_TRUE(h.runUntil([&] { return h.link.complete.has_value(); })) << nameOf(state);
        // A render cut by the pause comes back as its two parts, joined.
        EXPECT_EQ(h.received(), state == State::rendering ? "0-30;30-90;" : "0-90;") << nameOf(state);
    }
}

TEST(ExportServiceControls, CancelDuringACachedSaveStopsBeforeAnyByteIsSent)
{
    ServiceHarness h;
    const Uuid id = Uuid::random();
    h.writeLesson(id);
    h.service->handle(ServiceHarness::request(id));
    // The first request fills the render cache, so the second goes to the save without rendering.
    ASSERT_TRUE(h.runUntil([&] { return h.link.complete.has_value() && h.idle(); }));
    h.link.chunks.clear();
    h.link.transcript.clear();
    h.holdSave = true;
    h.service->handle(ServiceHarness::request(id));
    // The cancel must land inside the save, so the save is held before the request and let go only
    // after the cancel.
    ASSERT_TRUE(h.runUntil([&] { return h.inSave.load(); }));
    h.service->cancel(id);
    h.holdSave = false;
    ASSERT_TRUE(h.runUntil([&] { return h.idle(); }));
    EXPECT_TRUE(h.link.chunks.empty());
    // The whole transcript is compared, so a progress or completion line would fail too.
    // link.complete can't be used here, as it still holds the first request's completion.
    EXPECT_EQ(h.link.transcript,
        (std::vector<std::string> { "queued q=0", "cancelled", "failed Cancelled on Mac." }));
    // Still the first request's render: the second was served from the cache.
    EXPECT_EQ(h.renderer->renders, 1);
}

TEST(ExportServiceControls, ControlsForUnknownRequestsDoNothing)
{
    ServiceHarness h;
    const Uuid id = Uuid::random();
    h.service->pause(id);
    h.service->resume(id);
    h.service->cancel(id);
    EXPECT_TRUE(h.link.transcript.empty());
    EXPECT_FALSE(h.activity->activity(MacExportService::activityID(id)));
}

} // namespace
} // namespace glyphory
