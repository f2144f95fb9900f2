// The export queue: requests, rows in the activity list, pause and cancel of a queued job, the
// drive check before placement, placement.

#include "FakeRendering.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/desktopexport/MacExportQueue.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/MacLessonLibrary.h"
#include "core/storage/FolderAnchor.h"
#include "core/storage/MacStoragePaths.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace glyphory {
namespace {
using namespace test;

// Runs a real export queue, lesson library and activity list in a temporary folder, with a fake
// renderer that encodes test-pattern movies. Each test writes lessons, scans so that the library
// knows them, requests exports, and then runs the event loop until the queue has no active export.
// Outcomes are read from three places that must agree: the queue's job states, the activity rows
// and the files under Exports. Where a test has to act in the middle of a render, it parks the
// renderer at a chosen frame first.
fs::path writeLesson(const fs::path& root, const std::string& name, double duration, bool withVideo = false)
{
    return writeLibraryLesson(root, name, Uuid::random(), duration, [&](Project& p) {
        if (withVideo)
            p.videoPath = "media/video.mp4"; // listed even when short (its movie is missing here)
    });
}

// Member order matters: the settings need the folder, the calibration needs the settings, and the
// queue refers to the library and the activity list. The queue is declared last and so destroyed
// first, while everything it uses is still alive. The callbacks capture this, so the fixture must
// stay where it was built.
struct QueueFixture {
    TempDir dir;
    fs::path root = dir / "Lessons";
    QuietDesktop desktop;
    Defaults defaults { dir / "settings.ini" };
    ExportCalibration calibration { { defaults, Clock::system() } };
    ExportActivityCenter activity { { calibration, Clock::system() }, quietActivityOptions(desktop) };
    std::unique_ptr<MacLessonLibrary> library;
    std::shared_ptr<FakeRendering> renderer = std::make_shared<FakeRendering>();
    // Read through the queue's isMoving callback, so a test can switch it between two requests.
    bool moving = false;
    std::unique_ptr<MacExportQueue> queue;

    QueueFixture()
    {
        fs::create_directories(root);
        MacLessonLibrary::Options lo;
        lo.scanSpacing = std::chrono::milliseconds(1);
        library = std::make_unique<MacLessonLibrary>(
            activity,
            [this] {
                return LibraryPlaces { { root }, dir / "Exports", {} };
            },
            lo);
        MacExportQueue::Options qo;
        qo.exportsFolder = [this] { return dir / "Exports"; };
        // Throws whenever it is called, so an export that finishes shows that this step is not
        // needed for success.
        qo.scratchpad = [](const fs::path&, const fs::path&) { throw Error("no scratchpad image"); };
        queue = std::make_unique<MacExportQueue>(*library, activity, renderer,
            MacExportQueue::Environment { .defaults = defaults,
                .mounts = MountTable::system(),
                .clock = Clock::system(),
                .isMoving = [this] { return moving; } },
            qo);
    }
    // Call once, after the lessons are written. The count guards against returning before the
    // first scan has begun; on a later call it would already be above zero and prove nothing.
    void scan()
    {
        library->requestScan();
        EXPECT_TRUE(spinUntil([&] { return library->completedScans() > 0 && !library->scanning(); }));
    }
    // A lesson without a row answers false, the same as a row in another stage.
    template<typename StageCase> bool rowIs(const fs::path& url)
    {
        const auto row = activity.activity(MacExportQueue::activityID(url));
        return row && std::holds_alternative<StageCase>(row->stage);
    }
};

TEST(MacExportQueue, RunsRequestsInOrderAndPlacesTheMovie)
{
    QueueFixture f;
    const auto a = writeLesson(f.root, "A", 1);
    const auto b = writeLesson(f.root, "B", 1);
    f.scan();
    f.queue->exportLesson(a, { .outputHeight = 2160 });
    f.queue->exportLesson(a, { .outputHeight = 720 }); // a duplicate while queued or running is ignored
    // The look reaches the lesson; the sharpen flag wins over the look's own.
    f.queue->exportLesson(b,
        { .outputHeight = 720,
            .sharpen = true,
            .look = { .look = { .stageStyle = StageStyle::dolly, .stageBackground = "chroma" },
                .exportSharpen = false } });
    // The first lesson is already the active export, so it is not pending, and its second request
    // has added nothing. That the first request won shows again below in the name mac-2160p.mp4.
    EXPECT_EQ(f.queue->pending(), std::vector<fs::path> { b });
    // Both jobs have an entry as soon as they are queued, so the size alone would let the wait end
    // at once. The empty pending list covers the moment between the two exports.
    ASSERT_TRUE(spinUntil([&] {
        return f.queue->jobs().size() == 2 && !f.queue->activeExportURL() && f.queue->pending().empty();
    }));

    const auto idA = ProjectBundle(a).loadProject().id.toString();
    const auto movieA = f.dir / "Exports" / idA / "mac-2160p.mp4";
    EXPECT_EQ(f.queue->jobs().at(a), (MacExportJobState { MacExportFinished { movieA } }))
        << "a failed scratchpad copy does not fail the job";
    EXPECT_TRUE(fs::exists(movieA));
    EXPECT_TRUE(f.rowIs<ExportActivity::Done>(a));
    // The library learns of the new movie without the test asking for another scan.
    EXPECT_TRUE(f.library->lesson(a)->exported);
    const auto lookB = ProjectBundle(b).loadProject();
    EXPECT_EQ(lookB.exportSharpen, true);
    EXPECT_EQ(lookB.stageStyle, StageStyle::dolly);
    EXPECT_EQ(lookB.stageBackground, "chroma");
    EXPECT_EQ(ProjectBundle(a).loadProject().stageStyle, std::nullopt) << "no look: the lesson's own stays";
    EXPECT_EQ(f.desktop.revealed.size(), 2u);
    // The render thread fills this list, so it is read only after the exports have ended.
    EXPECT_EQ(f.renderer->requests.at(0).outputHeight, 2160);
}

TEST(MacExportQueue, RefusalsAndCancelsEndInAFailedRow)
{
    QueueFixture f;
    const auto a = writeLesson(f.root, "A", 1);
    const auto b = writeLesson(f.root, "B", 1);
    const auto shortOne = writeLesson(f.root, "Short", 0.3, true);
    f.scan();

    f.moving = true;
    // The refusal is immediate: the failed state is checked without running the event loop. It
    // does not block the lesson, which is requested again below once the move is over.
    f.queue->exportLesson(a, {});
    EXPECT_EQ(f.queue->jobs().at(a),
        (MacExportJobState { MacExportFailed {
            "Lessons are moving. Recording, sync and exports will resume when the move finishes." } }));
    EXPECT_TRUE(f.rowIs<ExportActivity::Failed>(a));
    f.moving = false;

    // Too short for a video: ignored, without a job, a row or a notification.
    ASSERT_NE(f.library->lesson(shortOne), nullptr);
    f.queue->exportLesson(shortOne, {});
    EXPECT_FALSE(f.queue->jobs().contains(shortOne));
    EXPECT_FALSE(f.activity.activity(MacExportQueue::activityID(shortOne)));
    EXPECT_FALSE(f.queue->activeExportURL());

    // The fake ignores the lesson's length and uses its own 2.95 s: ceil(30 * 2.95) = 89 frames,
    // in 9 steps of up to 10. At 20 ms a step the render lasts at least 180 ms, which leaves time
    // to cancel it midway.
    f.renderer->stepDelay = std::chrono::milliseconds(20);
    f.queue->exportLesson(a, {});
    f.queue->exportLesson(b, {});
    f.queue->cancelExport(b); // still queued: fails at once and never runs
    EXPECT_EQ(f.queue->jobs().at(b), (MacExportJobState { MacExportFailed { "Cancelled" } }));
    EXPECT_TRUE(f.queue->pending().empty());
    // A recorded request means that the render has begun, so the cancel below meets a running job
    // and not a queued one.
    ASSERT_TRUE(spinUntil([&] { return !f.renderer->requests.empty(); }));
    f.queue->cancelExport(a); // running
    ASSERT_TRUE(spinUntil([&] { return !f.queue->activeExportURL(); }));
    EXPECT_EQ(f.queue->jobs().at(a), (MacExportJobState { MacExportFailed { "Cancelled" } }));
    EXPECT_TRUE(f.rowIs<ExportActivity::Failed>(a));
    const auto folder = f.dir / "Exports" / ProjectBundle(a).loadProject().id.toString();
    // is_empty throws for a missing path, so this also requires the lesson's export folder to
    // exist.
    EXPECT_TRUE(fs::is_empty(folder)) << "no partial file and no work folder";
    // Only the cancelled render reached the renderer; the refused, the too short and the dequeued
    // request did not.
    EXPECT_EQ(f.renderer->requests.size(), 1u);
}

TEST(MacExportQueue, APausedQueuedExportStaysQueuedUntilResumed)
{
    QueueFixture f;
    const auto a = writeLesson(f.root, "A", 1);
    const auto b = writeLesson(f.root, "B", 1);
    f.scan();
    // Set before the request, so the first render parks after one step of 10 frames and keeps the
    // second lesson waiting. The renderer clears the value when it leaves the hold, so the second
    // lesson's render is not parked in turn.
    f.renderer->holdAt = 10;
    f.queue->exportLesson(a, { .outputHeight = 720 });
    f.queue->exportLesson(b, { .outputHeight = 720 });
    f.queue->pauseExport(b);
    EXPECT_TRUE(f.rowIs<ExportActivity::Paused>(b));
    ASSERT_TRUE(spinUntil([&] { return f.renderer->held.load(); }));
    f.queue->cancelExport(a);
    // The worker reached b and holds it at its first checkpoint: still queued, still paused.
    ASSERT_TRUE(spinUntil([&] { return f.queue->activeExportURL() == b; }));
    EXPECT_EQ(f.queue->jobs().at(b), (MacExportJobState { MacExportQueued {} }));
    EXPECT_TRUE(f.rowIs<ExportActivity::Paused>(b));
    // The paused lesson is active but has not been handed to the renderer: the one request is the
    // cancelled lesson's.
    EXPECT_EQ(f.renderer->requests.size(), 1u);

    f.queue->resumeExport(b);
    ASSERT_TRUE(spinUntil([&] { return !f.queue->activeExportURL(); }));
    EXPECT_TRUE(std::holds_alternative<MacExportFinished>(f.queue->jobs().at(b).value));
    EXPECT_EQ(f.queue->jobs().at(a), (MacExportJobState { MacExportFailed { "Cancelled" } }));
}

TEST(MacExportQueue, AnExportsDriveGoneWhileRenderingFailsWithItsSentenceBeforePlacement)
{
    QueueFixture f;
    const auto a = writeLesson(f.root, "A", 1);
    f.scan();
    const auto exports = f.dir / "Exports";
    fs::create_directories(exports);
    MacStoragePaths::rememberFolder(exports, f.defaults, MountTable::system());
    // The single entry is what lets the code below take begin() as the exports folder's record.
    ASSERT_EQ(f.defaults.macFolderBookmarks().size(), 1u);
    f.renderer->holdAt = 10;
    f.queue->exportLesson(a, { .outputHeight = 720 });
    ASSERT_TRUE(spinUntil([&] { return f.renderer->held.load(); }));
    f.queue->pauseExport(a);
    // The pause sets the renderer's cancel flag, which ends the hold. Waiting for that means the
    // record is changed after the first piece was cut and before the export is resumed.
    ASSERT_TRUE(spinUntil([&] { return !f.renderer->held; }));
    // The drive the folder was chosen on is no longer the one mounted there.
    auto anchor = *FolderAnchor::decode(f.defaults.macFolderBookmarks().begin()->second);
    // Only the recorded drive changes. The folder itself is still there and writable, so a check
    // that merely looked for the path would pass and the movie would be placed.
    anchor.drive.volumeId = "uuid 00000000-gone";
    f.defaults.setMacFolderBookmarks(
        { { f.defaults.macFolderBookmarks().begin()->first, anchor.encoded() } });
    f.queue->resumeExport(a);
    ASSERT_TRUE(spinUntil([&] { return !f.queue->activeExportURL(); }));
    const std::string text = "Export drive not connected: " + exports.string();
    EXPECT_EQ(f.queue->jobs().at(a), (MacExportJobState { MacExportFailed { text } }));
    EXPECT_TRUE(f.rowIs<ExportActivity::Failed>(a));
    const auto folder = exports / ProjectBundle(a).loadProject().id.toString();
    // The frames rendered before and after the pause must be cleared away too, although the job
    // failed only at the end.
    EXPECT_TRUE(fs::is_empty(folder)) << "no movie, no partial file, no work folder";
}

TEST(MacExportQueue, ATrashedLessonsJobIsForgotten)
{
    QueueFixture f;
    // The Trash of a home of our own, so the test never touches the user's.
    const auto home = f.dir / "home";
    fs::create_directories(home / ".local/share");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / ".local/share").string()));
    const auto a = writeLesson(f.root, "A", 1);
    const auto b = writeLesson(f.root, "B", 1);
    f.scan();
    std::vector<fs::path> toldBefore;
    // Set before the next call, which has to keep this handler and run it along with its own;
    // assigning it afterwards would replace the queue's handler.
    f.library->onLessonTrashed = [&](const fs::path& url) { toldBefore.push_back(url); };
    forgetExportsOfTrashedLessons(*f.library, *f.queue);

    f.queue->exportLesson(a, { .outputHeight = 720 });
    f.queue->exportLesson(b, { .outputHeight = 720 });
    ASSERT_TRUE(spinUntil([&] { return f.queue->jobs().size() == 2 && !f.queue->activeExportURL(); }));
    int changed = 0;
    // Connected after both exports have ended, so the counter sees only the change made by the
    // trashing: one signal for one forgotten job.
    QObject::connect(f.queue.get(), &MacExportQueue::jobsChanged, [&] { ++changed; });
    auto trash = f.library->moveToTrash(*f.library->lesson(a), {});
    ASSERT_TRUE(spinUntil([&] { return trash.isReady(); }));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(f.queue->jobs().contains(a));
    EXPECT_TRUE(f.queue->jobs().contains(b));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(toldBefore, std::vector<fs::path> { a }) << "the handler set before still runs";

    // The queue gone, a trash still goes through.
    f.queue.reset();
    auto again = f.library->moveToTrash(*f.library->lesson(b), {});
    ASSERT_TRUE(spinUntil([&] { return again.isReady(); }));
    EXPECT_FALSE(fs::exists(b));
}

} // namespace
} // namespace glyphory
