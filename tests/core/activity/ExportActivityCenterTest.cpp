// The list: order, queries, the views' actions, throttled progress, housekeeping, byte samples
// and the launcher entry.

#include "tests/core/activity/ActivityTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace glyphory;
using A = ExportActivity;

namespace {

// Runs the centre on the fixture's hand-driven clock, so nothing comes due until advance() is
// called, and launcher, sink and revealer only record what they are told.
class CenterTest : public ::testing::Test, public test::ActivityFixture {
protected:
    // Each call takes a random lesson, so rows never share a lesson card. The sixth argument of
    // begin is the cancel handler and the last the pause handler; leaving onPause empty gives a
    // row that cannot be paused.
    std::string beginMac(const std::string& name, ExportActivityCenter::Handler onPause = {})
    {
        std::string id = macActivityID("/lessons/" + name);
        center->begin(
            id, A::Source::mac, Uuid::random(), "/lessons/" + name, name, [] {}, std::move(onPause));
        return id;
    }

    // Returns titles, not ids. beginMac uses the name as title, so the lists compared below stay
    // short.
    std::vector<std::string> order() const
    {
        std::vector<std::string> ids;
        for (const A& a : center->activities())
            ids.push_back(a.title);
        return ids;
    }
};

TEST_F(CenterTest, UnfinishedRowsComeFirstAndNewlyFinishedHeadTheFinished)
{
    const std::string a = beginMac("a"), b = beginMac("b"), c = beginMac("c");
    // The number ahead counts the unfinished rows before this one: a alone for b, a and b for c.
    EXPECT_EQ(center->activity(b)->statusText(), "Queued (1 ahead)");
    EXPECT_EQ(center->activity(c)->queueAhead, 2);
    center->markFailed(a, "Disk full");
    // Puts a second between the two endings, so c is plainly the later one and must stand before
    // a.
    advance(1);
    center->markDone(c, "/exports/c.mp4", 1080, 60);
    EXPECT_EQ(order(), (std::vector<std::string> { "b", "c", "a" }));
    // A new row goes behind the last unfinished row, not to the end: d lands between b and c.
    beginMac("d");
    EXPECT_EQ(order(), (std::vector<std::string> { "b", "d", "c", "a" }));
    EXPECT_EQ(center->activeCount(), 2);
    EXPECT_EQ(center->finishedActivities().size(), 2u);

    center->dismiss(b); // unfinished: stays
    EXPECT_EQ(center->activities().size(), 4u);
    center->dismiss(a);
    EXPECT_EQ(order(), (std::vector<std::string> { "b", "d", "c" }));
    center->clearFinished();
    EXPECT_EQ(order(), (std::vector<std::string> { "b", "d" }));
}

TEST_F(CenterTest, LessonProgressShowsTheUnfinishedRowAndFollowsStageUpdatesOnly)
{
    const Uuid lesson = Uuid::random();
    // Both rows belong to the same lesson. The finished Mac row must not win over the iPad row
    // that is still under way.
    const std::string older = macActivityID("/lessons/one");
    center->begin(older, A::Source::mac, lesson, "/lessons/one", "One", {}, {});
    center->markDone(older, "/exports/one.mp4", 720, 10);
    const std::string id = ipadActivityID(lesson);
    center->begin(id, A::Source::iPad, lesson, std::nullopt, "One", {}, {});
    auto& progress = center->progress(lesson);
    ASSERT_TRUE(progress.activity());
    EXPECT_EQ(progress.activity()->id, id);
    EXPECT_EQ(center->activeLessonIDs().count(lesson), 1u);

    // Counted from here on, so the signals of the two begin calls above do not enter into it.
    int changes = 0;
    QObject::connect(&progress, &ExportLessonProgress::activityChanged, [&] { ++changes; });
    // The estimate is put in by hand because a row without one has no calibrated fraction for
    // housekeeping to raise, and the last expectation would then prove nothing.
    center->estimates().insert_or_assign(
        id, ExportProgressEstimate(1800, 1080, true, 0, false, 60, now(), calibration));
    advance(1);
    center->markRendering(id, std::nullopt, 0.1);
    EXPECT_EQ(changes, 1);
    advance(2); // housekeeping ticks raise the fraction but leave the lesson card alone
    EXPECT_EQ(changes, 1);
    EXPECT_GT(center->activity(id)->calibratedFraction, 0);
}

TEST_F(CenterTest, EtaAppearsOnceTheFractionGrewByThreePercentWithinTheCase)
{
    const std::string id = beginMac("a");
    // The first fraction of the stage is the base for growth. 0.12 is only 2 points above 0.10 and
    // gives no time left; 0.20 is 10 points above and does.
    center->markRendering(id, std::nullopt, 0.10);
    const double started = now();
    advance(1);
    EXPECT_FALSE(center->activity(id)->eta);
    center->markRendering(id, std::nullopt, 0.12);
    advance(1);
    EXPECT_FALSE(center->activity(id)->eta);
    // A new fraction within the same stage must not move the start time, or the elapsed time in
    // the sum below would be too short.
    EXPECT_EQ(center->activity(id)->stageStartedAt, started);
    center->markRendering(id, std::nullopt, 0.20);
    // The 0.20 report is queued at 2 s and applied by the flush at 2.25 s, so the expected time
    // left is 0.8 × 2.25 / 0.10 = 18 s.
    advance(0.25);
    const A row = *center->activity(id);
    ASSERT_TRUE(row.eta);
    // 10 % in 2.25 s (from the case's start, at the flush), 80 % to go.
    EXPECT_NEAR(*row.eta, 0.8 * (row.updatedAt - started) / 0.10, 1e-9);
}

TEST_F(CenterTest, SameStageProgressIsCoalescedToOneUpdateAQuarterSecondAfterTheFirst)
{
    // The first rendering report changes the stage and applies at once. The ten that follow, 0.11
    // to 0.20, stay within the stage and are queued, each replacing the one before, so only 0.20
    // is ever written.
    const std::string id = beginMac("a");
    center->markRendering(id, std::nullopt, 0.1);
    const double before = center->activity(id)->updatedAt;
    for (int i = 1; i <= 10; ++i) {
        center->markRendering(id, std::nullopt, 0.1 + i * 0.01);
        advance(0.01);
    }
    EXPECT_EQ(center->activity(id)->updatedAt, before);
    EXPECT_TRUE(center->flushRunning());
    // Moves to the exact due time, counted from the first queued report. About 0.15 s are left
    // after the loop, and later reports must not have pushed the flush back.
    advance(before + 0.25 - now());
    EXPECT_EQ(center->activity(id)->stage, A::Stage(A::Rendering { 0.2 }));
    EXPECT_EQ(center->activity(id)->updatedAt, before + 0.25);
    EXPECT_FALSE(center->flushRunning());

    // A stage change applies at once and drops the queued fraction.
    center->markRendering(id, std::nullopt, 0.5);
    center->markSending(id, 0.0);
    // Waits past the moment the queued 0.5 would have been due. Had it survived, the row would
    // have gone back from sending to rendering.
    advance(0.5);
    EXPECT_EQ(center->activity(id)->stage, A::Stage(A::Sending { 0.0 }));
}

TEST_F(CenterTest, ByteSamplesGiveTheLabelAndRate)
{
    EXPECT_EQ(center->recordReceiveBytes("k", 1'000'000, 4'000'000), "1.0 of 4.0 MB · 0.0 MB/s");
    // A single sample spans no time, so there is no rate yet and the label falls back to 0.0 MB/s.
    EXPECT_FALSE(center->transferRate("k"));
    for (int i = 1; i <= 10; ++i) {
        advance(0.5);
        center->recordReceiveBytes("k", 1'000'000 + i * 500'000, 10'000'000);
    }
    // Five samples cover the last 2 s exactly.
    EXPECT_EQ(center->byteSampleCount("k"), 5u);
    // The samples kept are those from 3 s to 5 s, holding 4,000,000 to 6,000,000 bytes: 2,000,000
    // bytes in 2 s.
    EXPECT_DOUBLE_EQ(*center->transferRate("k"), 1'000'000);
    advance(0.5);
    // The count drops from 6,000,000 to 100, as when a transfer starts over. The older samples
    // must not lead to a negative rate.
    EXPECT_EQ(center->recordReceiveBytes("k", 100, 10'000'000), "0.0 of 10.0 MB · 0.0 MB/s");
}

TEST_F(CenterTest, LauncherShowsCountAndTruncatedPercentOnlyWhenEitherChanges)
{
    // Clearing an empty list changes neither count nor percent, so the launcher hears nothing.
    center->clearFinished();
    EXPECT_TRUE(launcher.calls.empty());
    const std::string id = beginMac("a");
    ASSERT_EQ(launcher.calls.size(), 1u);
    EXPECT_EQ(launcher.calls[0], std::pair(1, 0.0));
    center->markRendering(id, std::nullopt, 0.5); // no estimate yet: still 0 %
    EXPECT_EQ(launcher.calls.size(), 1u);
    center->estimates().insert_or_assign(
        id, ExportProgressEstimate(1, 1080, true, 0, false, 0, now(), calibration));
    // Sets the shown value directly to make the percent predictable. 0.999 must come out as 0.99,
    // since rounding would announce 100 % before the export is done.
    center->estimates().at(id).displayed = 0.999;
    center->markSending(id, 0.2);
    EXPECT_EQ(launcher.calls.back(), std::pair(1, 0.99));
    const std::size_t calls = launcher.calls.size();
    center->updateTransfer(id, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(launcher.calls.size(), calls);
    center->markDone(id, "/exports/a.mp4", 1080, 30);
    // With no unfinished row left the launcher gets a count of 0 and the fraction -1 in place of a
    // percentage.
    EXPECT_EQ(launcher.calls.back(), std::pair(0, -1.0));
}

TEST_F(CenterTest, IdleUploadsFailAfterThreeMinutesWithoutAFraction)
{
    // Three uploads that all go quiet: one stuck at 400 of 1000 bytes, one with all its bytes, and
    // one with no total yet. Only the first may fail for being idle.
    const Uuid stalled = Uuid::random(), complete = Uuid::random(), waiting = Uuid::random();
    center->updateLessonReceive(stalled, "Stalled", 400, 1000);
    center->updateLessonReceive(complete, "Complete", 1000, 1000);
    center->updateLessonReceive(waiting, "Waiting", 0, 0);
    EXPECT_EQ(status(ipadActivityID(waiting)), "Waiting for lesson…");
    advance(180);
    EXPECT_FALSE(center->activity(ipadActivityID(stalled))->isFinished());
    // At exactly 180 s the stalled row still stands; the housekeeping after that point fails it.
    advance(1.25);
    EXPECT_EQ(status(ipadActivityID(stalled)), kIdleUploadMessage);
    EXPECT_FALSE(center->activity(ipadActivityID(complete))->isFinished());
    EXPECT_FALSE(center->activity(ipadActivityID(waiting))->isFinished());
    EXPECT_TRUE(sink.shown.empty()); // the idle failure posts nothing
    // Two rows are still unfinished, so the timer has to go on.
    EXPECT_TRUE(center->housekeepingRunning());
}

TEST_F(CenterTest, PauseRunsTheHandlerOnlyWhereAllowedAndCancelDropsIt)
{
    int paused = 0;
    const std::string id = beginMac("a", [&] { ++paused; });
    // Begun without a pause handler, so canPause is false and pausing it below does nothing.
    const std::string other = beginMac("b");
    EXPECT_TRUE(center->canPause(id));
    EXPECT_FALSE(center->canPause(other));
    center->pause(other);
    center->pause(id);
    EXPECT_EQ(paused, 1);
    // The handler here only counts, so the test itself reports the pause, as the row's owner
    // would. While the row is paused a second request must not run the handler again.
    center->markPaused(id, [] {});
    EXPECT_FALSE(center->canPause(id));
    center->pause(id);
    EXPECT_EQ(paused, 1);
    center->markResumed(id);
    EXPECT_TRUE(center->canPause(id));
    center->cancel(id);
    EXPECT_FALSE(center->canPause(id));
}

TEST_F(CenterTest, RevealShowsTheVideoOfADoneRowElseTheLesson)
{
    const std::string id = beginMac("a");
    center->revealInFinder(*center->activity(id));
    center->markDone(id, "/exports/a.mp4", 1080, 30);
    // The row is fetched anew because the copy used before markDone still carries the old stage
    // and would lead to the lesson.
    center->revealInFinder(*center->activity(id));
    A bare;
    // A row with neither lesson path nor video reveals nothing, hence two entries after three
    // calls.
    center->revealInFinder(bare);
    EXPECT_EQ(revealer.revealed, (std::vector<std::string> { "/lessons/a", "/exports/a.mp4" }));
}

} // namespace

namespace {

// The centre driving its own timers on the real clock: the flush and housekeeping come due
// without anyone driving them, and the housekeeping stops once nothing is unfinished.
TEST(CenterTimers, RunOnTheirOwnAndStopWhenNothingIsLeft)
{
    // The centre is declared after everything its options point to, so it is destroyed first and
    // its timers cannot reach a recorder that is gone.
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    ExportCalibration calibration({ defaults, Clock::system() });
    test::RecordingLauncher launcher;
    test::RecordingSink sink;
    test::RecordingRevealer revealer;
    ExportActivityCenter::Options options;
    options.launcher = &launcher;
    options.notificationSink = &sink;
    options.revealer = &revealer;
    ExportActivityCenter center({ calibration, Clock::system() }, options);
    const std::string id = macActivityID("/lessons/a");
    center.begin(id, A::Source::mac, std::nullopt, "/lessons/a", "A", {}, {});
    center.markRendering(id, std::nullopt, 0.1);
    // Same stage as the report before, so it is queued; only the flush timer can bring the row to
    // 0.2.
    center.markRendering(id, std::nullopt, 0.2);
    EXPECT_TRUE(center.housekeepingRunning());
    // Qt timers fire only while events are processed, so this runs the event loop until the
    // condition holds or 5 s have passed. The condition is asked once more at the end, so a change
    // in the last pass still counts.
    const auto waitFor = [](const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return done();
    };
    EXPECT_TRUE(waitFor([&] { return center.activity(id)->stage == A::Stage(A::Rendering { 0.2 }); }));
    center.markDone(id, "/exports/a.mp4", 1080, 5);
    EXPECT_TRUE(waitFor([&] { return !center.housekeepingRunning(); }));
}

} // namespace
