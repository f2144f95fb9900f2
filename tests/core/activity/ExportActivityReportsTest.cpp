// The owners' reports: which transitions each accepts, what it writes, and the notifications.

#include "tests/core/activity/ActivityTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace glyphory;
using A = ExportActivity;

namespace {

// Covers reports for one lesson with a fixed id, so the iPad row has the same id in every test and
// both the upload and the export calls land on it.
class ReportsTest : public ::testing::Test, public test::ActivityFixture {
protected:
    const Uuid lesson = *Uuid::parse("6F1C2A4E-8B3D-4C5E-9A7F-0123456789AB");
    const std::string id = ipadActivityID(lesson);

    // Begins with neither path nor title, so the row takes the fallback title until a report
    // brings a better one. The default handler is empty in effect but still set, which makes the
    // row cancellable.
    void beginExport(ExportActivityCenter::Handler onCancel = [] {})
    {
        center->begin(id, A::Source::iPad, lesson, std::nullopt, std::nullopt, std::move(onCancel), [] {});
    }
};

TEST_F(ReportsTest, BeginKeepsARunningRowAndRenewsAFinishedOne)
{
    const std::string mac = macActivityID("/lessons/a");
    center->begin(mac, A::Source::mac, lesson, "/lessons/a", "Still life", {}, {});
    EXPECT_FALSE(center->activity(mac)->canCancel);
    center->markRendering(mac, std::nullopt, 0.3);
    // Beginning a running row again leaves its stage alone but takes the new cancel handler: the
    // first begin had none, and now one is stored.
    center->begin(mac, A::Source::mac, lesson, std::nullopt, std::nullopt, [] {}, {});
    EXPECT_EQ(center->activity(mac)->stage, A::Stage(A::Rendering { 0.3 }));
    EXPECT_EQ(center->cancellers().count(mac), 1u);

    center->markFailed(mac, "Disk full");
    beginExport();
    // Neither path nor title is passed, so the renewed row must take both from the failed one. It
    // also queues behind the iPad row begun just before, which gives it one ahead.
    center->begin(mac, A::Source::mac, lesson, std::nullopt, std::nullopt, {}, {});
    const A renewed = *center->activity(mac);
    EXPECT_EQ(renewed.stage, A::Stage(A::Queued {}));
    EXPECT_EQ(renewed.title, "Still life");
    EXPECT_EQ(renewed.lessonURL, "/lessons/a");
    EXPECT_EQ(renewed.queueAhead, 1);
    // Index 1 and the last position both hold the Mac row, so the list has two rows and no failed
    // one is left behind.
    EXPECT_EQ(center->activities().back().id, mac) << "the failed row was replaced";
    EXPECT_EQ(center->activities()[1].id, mac) << "after the unfinished rows";
}

TEST_F(ReportsTest, TitlesComeFromTheLibraryWhenNoneIsGiven)
{
    ExportActivityCenter::Options options;
    options.launcher = &launcher;
    options.notificationSink = &sink;
    options.revealer = &revealer;
    // Stands in for the library: it knows one path and answers nothing for others.
    options.lessonTitle = [](const std::string& path) -> std::optional<std::string> {
        if (path == "/lessons/known")
            return "Tue 3 Dec · 4:05 pm";
        return std::nullopt;
    };
    // A second centre is needed because the title lookup is handed over at construction. It shares
    // the fixture's clock and recorders.
    ExportActivityCenter titled({ calibration, clock }, options);
    titled.begin("mac:/lessons/known", A::Source::mac, std::nullopt, "/lessons/known", std::nullopt, {}, {});
    titled.begin(
        "mac:/lessons/unknown", A::Source::mac, std::nullopt, "/lessons/unknown", std::nullopt, {}, {});
    titled.begin(id, A::Source::iPad, lesson, std::nullopt, std::nullopt, {}, {});
    EXPECT_EQ(titled.activity("mac:/lessons/known")->title, "Tue 3 Dec · 4:05 pm");
    EXPECT_EQ(titled.activity("mac:/lessons/unknown")->title, "Lesson from iPad");
    // The row began without a path, so no lookup was possible. The first rendering report brings
    // the path, and the title follows from it.
    titled.markRendering(id, "/lessons/known", 0);
    EXPECT_EQ(titled.activity(id)->title, "Tue 3 Dec · 4:05 pm");
}

TEST_F(ReportsTest, AnExportAskedForDuringTheUploadWaitsInTheSameRow)
{
    const std::string other = macActivityID("/lessons/other");
    center->begin(other, A::Source::mac, Uuid::random(), "/lessons/other", "Other", {}, {});
    center->updateLessonReceive(lesson, "Still life", 100, 1000);
    // The upload already has a row under this id. The request only marks it and adds the cancel
    // handler; the stage stays at 100 / 1000 = 0.1 and no third row appears.
    beginExport();
    A row = *center->activity(id);
    EXPECT_TRUE(row.exportRequested);
    EXPECT_TRUE(row.canCancel);
    EXPECT_EQ(row.stage, A::Stage(A::Receiving { 0.1 }));
    EXPECT_EQ(center->activities().size(), 2u);

    // Because an export was asked for, the end of the upload queues the row instead of finishing
    // it. The other Mac row is still unfinished and stands before it.
    center->finishLessonReceive(lesson, "/lessons/Still life.glyphory", std::nullopt);
    row = *center->activity(id);
    EXPECT_EQ(row.statusText(), "Queued (1 ahead)");
    EXPECT_EQ(row.lessonURL, "/lessons/Still life.glyphory");
}

TEST_F(ReportsTest, AnUploadWithoutTotalWaitsThenShowsBytes)
{
    center->updateLessonReceive(lesson, "Still life", 0, 0);
    EXPECT_EQ(status(id), "Waiting for lesson…");
    advance(1);
    // The earlier report of 0 bytes serves as the first sample: 2,000,000 bytes over 1 s give 2.0
    // MB/s.
    center->updateLessonReceive(lesson, "Still life", 2'000'000, 8'000'000);
    EXPECT_EQ(status(id), "Sending to Mac · 2.0 of 8.0 MB · 2.0 MB/s");
    center->finishLessonReceive(lesson, "/lessons/s.glyphory", std::nullopt);
    // No export was requested, so here the upload's end is the row's end, and it posts no
    // notification.
    EXPECT_EQ(status(id), "Saved ✓");
    EXPECT_EQ(center->activity(id)->detail, "Lesson received");
    EXPECT_TRUE(sink.shown.empty());
}

TEST_F(ReportsTest, ReportsThatNoLongerFitAreIgnored)
{
    beginExport();
    center->markRendering(id, std::nullopt, 0.4);
    const double updated = center->activity(id)->updatedAt;
    advance(1);
    center->markRendering(id, "/elsewhere", 0.5); // same stage: queued for the flush only
    EXPECT_EQ(center->activity(id)->updatedAt, updated);
    // The new path is dropped along with the immediate update: a report within the same stage
    // contributes its fraction only.
    EXPECT_FALSE(center->activity(id)->lessonURL);
    center->updateLessonReceive(lesson, "Still life", 500, 1000); // the export owns the row
    EXPECT_EQ(center->activity(id)->stage, A::Stage(A::Rendering { 0.4 }));
    // Once rendering has begun, the end or failure of an upload must not finish or fail the export
    // that holds the row.
    center->finishLessonReceive(lesson, "/lessons/x", std::nullopt);
    center->failLessonReceive(lesson, "gone");
    EXPECT_EQ(center->activity(id)->stage, A::Stage(A::Rendering { 0.4 }));

    // The 0.5 from above is still queued at this point. Pausing keeps the applied 0.4, and that is
    // what resuming brings back.
    center->markPaused(id, [] {});
    center->markRendering(id, std::nullopt, 0.9);
    center->markSending(id, 0.1);
    center->markWaitingForLesson(id);
    EXPECT_EQ(status(id), "Paused");
    center->markResumed(id);
    EXPECT_EQ(center->activity(id)->stage, A::Stage(A::Rendering { 0.4 }));
    // The resume handler belongs to one pause and is dropped when that pause ends.
    EXPECT_TRUE(center->resumers().empty());

    // A fraction that is not a number is stored as 0, so it cannot spread into sums or texts.
    center->markSending(id, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(center->activity(id)->stage, A::Stage(A::Sending { 0 }));
    center->markDone(id, "/exports/x.mp4", 720, 61);
    // A finished row is final: neither a late failure nor late progress may reopen it.
    center->markFailed(id, "late");
    center->markRendering(id, std::nullopt, 0.1);
    EXPECT_EQ(status(id), "Saved ✓");
    // A report for an unknown id is ignored; it must not create a row.
    center->markPaused("no-such-row", [] {});
    EXPECT_EQ(center->activities().size(), 1u);
}

TEST_F(ReportsTest, ResumeWithoutASavedStageStaysPaused)
{
    beginExport();
    center->markRendering(id, std::nullopt, 0.2);
    center->markPaused(id, [] {});
    // Pausing keeps the interrupted stage on the row itself, apart from the centre's own map that
    // is checked below.
    EXPECT_EQ(center->activity(id)->stageBeforeStop, A::Stage(A::Rendering { 0.2 }));
    // Finishing clears the saved stage; a fresh pause of another row without one:
    const std::string other = macActivityID("/lessons/o");
    center->begin(other, A::Source::mac, std::nullopt, std::nullopt, "O", {}, {});
    center->markPaused(other, [] {});
    // A paused row may be finished directly. That clears the saved stage of this row only; the
    // other row is still paused and keeps its entry.
    center->markDone(id, "/exports/x.mp4", 2160, 750);
    EXPECT_EQ(center->activity(id)->detail, "4K · 12:30");
    EXPECT_TRUE(center->stagesBeforePause().count(other));
    EXPECT_FALSE(center->stagesBeforePause().count(id));
}

TEST_F(ReportsTest, DoneAndFailuresPostNotificationsAndAClickRevealsTheVideo)
{
    beginExport();
    center->markRendering(id, std::nullopt, 0.5);
    // Finishing straight from a pause must still post the notification. The length of 125.7 s is
    // cut, not rounded, to 2:05.
    center->markPaused(id, [] {});
    center->markDone(id, "/exports/Still life.mp4", 1080, 125.7);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0],
        (DesktopNotification { "Lesson from iPad is ready",
            "1080p · 2:05 · Click to show in the file manager", "/exports/Still life.mp4" }));
    // A finished row can no longer be cancelled, so its handler is let go, along with whatever it
    // captured.
    EXPECT_TRUE(center->cancellers().empty());

    const std::string mac = macActivityID("/lessons/b");
    center->begin(mac, A::Source::mac, std::nullopt, "/lessons/b", "B", {}, {});
    center->markFailed(mac, "The disk is full.");
    const Uuid upload = Uuid::random();
    Uuid told;
    // Only a failed upload is passed on through this callback, with the lesson's id rather than
    // the row's. The failed Mac export before it is not an upload.
    center->onLessonTransferFailed = [&](const Uuid& u) { told = u; };
    center->updateLessonReceive(upload, "C", 10, 100);
    center->failLessonReceive(upload, "The lesson is damaged.");
    EXPECT_EQ(told, upload);
    ASSERT_EQ(sink.shown.size(), 3u);
    EXPECT_EQ(sink.shown[1], (DesktopNotification { "B", "Export failed\nThe disk is full.", std::nullopt }));
    EXPECT_EQ(sink.shown[2],
        (DesktopNotification { "C", "Lesson transfer failed\nThe lesson is damaged.", std::nullopt }));

    // The failure notification carries no path, so clicking it reveals nothing. Only the click on
    // the first one adds an entry.
    sink.click(1);
    sink.click(0);
    EXPECT_EQ(revealer.revealed, (std::vector<std::string> { "/exports/Still life.mp4" }));
}

TEST_F(ReportsTest, AnIdleUploadFailureFollowedByTheExportStillEndsReady)
{
    beginExport();
    center->estimates().insert_or_assign(
        id, ExportProgressEstimate(1800, 1080, true, 0, true, 60, now(), calibration));
    // Puts the row into the receiving stage with the export already requested. That request has to
    // outlive the idle failure below.
    center->markWaitingForLesson(id);
    center->updateLessonReceive(lesson, "Still life", 10'000'000, 40'000'000);
    // Just past the three idle minutes, with housekeeping run along the way.
    advance(181.5);
    ASSERT_EQ(status(id), kIdleUploadMessage);

    // The tablet reconnects and resumes the upload.
    center->updateLessonReceive(lesson, "Still life", 20'000'000, 40'000'000);
    advance(0.5);
    center->updateLessonReceive(lesson, "Still life", 40'000'000, 40'000'000);
    // The row is queued and not saved, which shows that the request survived the failure and the
    // revival.
    center->finishLessonReceive(lesson, "/lessons/Still life.glyphory", std::string("Still life"));
    EXPECT_EQ(status(id), "Queued");
    center->markRendering(id, std::nullopt, 0.5);
    center->markSending(id, 0.5);
    center->markDone(id, "/exports/Still life.mp4", 1080, 60);
    EXPECT_EQ(status(id), "Saved ✓");
    // The idle failure posted nothing, so the user sees one message, for the finished video. Its
    // title came with the upload.
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].summary, "Still life is ready");
}

TEST_F(ReportsTest, UpdateTransferRecordsSpeedAndBytesWithoutAStageUpdate)
{
    beginExport();
    center->markSending(id, 0);
    const double updated = center->activity(id)->updatedAt;
    center->updateTransfer(id, 24.0, 1'000'000, 4'000'000);
    advance(1);
    // An absent frame rate clears the 24 set before instead of keeping it. The bytes give
    // (3,000,000 − 1,000,000) / 1 s = 2.0 MB/s, while updatedAt stays where the stage change left
    // it.
    center->updateTransfer(id, std::nullopt, 3'000'000, 4'000'000);
    const A row = *center->activity(id);
    EXPECT_EQ(row.updatedAt, updated);
    EXPECT_FALSE(row.framesPerSecond);
    EXPECT_EQ(row.statusText(), "Receiving video · 3.0 of 4.0 MB · 2.0 MB/s");
    EXPECT_EQ(row.transferRate, 2'000'000);
}

} // namespace
