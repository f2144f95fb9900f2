// The library object: coalesced scans, trash into the freedesktop Trash, rename.

#include "LibraryFixtures.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/MacLessonLibrary.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "testing/ManualClock.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

// The three fakes do nothing, so the activity center runs without touching a real desktop.
class FakeLauncher final : public LauncherEntry {
public:
    void show(int, double) override { }
    void clear() override { }
};
class FakeSink final : public NotificationSink {
public:
    void show(const DesktopNotification&) override { }
};
class FakeRevealer final : public FileRevealer {
public:
    void reveal(const std::string&) override { }
};

// Runs the Qt event loop in slices of up to 10 ms until the condition holds or time runs out. The
// final call to `done` decides the result, so a condition met in the last slice still counts.
template<typename Done> bool spinUntil(Done done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

template<typename T> void runTask(QCoro::Task<T> task)
{
    bool done = false;
    // The closure needs a name: a coroutine lambda reaches its captures through the closure
    // object, which must live until the coroutine has finished. `done` is set only if the task
    // returns normally.
    auto wrapper = [&]() -> QCoro::Task<void> {
        co_await std::move(task);
        done = true;
    };
    auto running = wrapper();
    ASSERT_TRUE(spinUntil([&] { return done; }));
}

// Member order matters. The activity center is given pointers to the fakes and is built from the
// calibration and the clock, so these come first; the library comes last and is destroyed first.
struct LibraryFixture {
    TempDir dir;
    fs::path root = dir / "Lessons";
    FakeLauncher launcher;
    FakeSink sink;
    FakeRevealer revealer;
    Defaults defaults { dir / "settings.ini" };
    ManualClock clock;
    ExportCalibration calibration { { defaults, clock } };
    ExportActivityCenter activity { { calibration, clock },
        ExportActivityCenter::Options {
            .launcher = &launcher, .notificationSink = &sink, .revealer = &revealer } };
    int scans = 0;
    std::unique_ptr<MacLessonLibrary> library;

    LibraryFixture()
    {
        fs::create_directories(root);
        MacLessonLibrary::Options options;
        options.scanSpacing = std::chrono::milliseconds(20);
        library = std::make_unique<MacLessonLibrary>(
            activity,
            [this] {
                // Counts how often the library asks for its places, which the coalescing test uses
                // as the number of scans. The lambda holds `this`, so a fixture must stay where it
                // was built.
                ++scans;
                return LibraryPlaces { { root }, dir / "Exports", {} };
            },
            options);
    }
    void scan()
    {
        // The count is read before the request, so an earlier scan can't satisfy the wait. Waiting
        // for idle as well leaves no scan running when the caller reads the list.
        const int before = library->completedScans();
        library->requestScan();
        ASSERT_TRUE(spinUntil([&] { return library->completedScans() > before && !library->scanning(); }));
    }
};

TEST(MacLessonLibrary, RequestsDuringAScanCauseExactlyOneMore)
{
    LibraryFixture f;
    writeLesson(f.root, "A", lessonProject(1, 2));
    f.library->requestScan();
    for (int i = 0; i < 10; ++i)
        f.library->requestScan();
    ASSERT_TRUE(spinUntil([&] { return !f.library->scanning(); }));
    // The first request starts a scan and the ten that follow share one more: 2 in total, not 11.
    EXPECT_EQ(f.scans, 2);
    EXPECT_EQ(f.library->lessons().size(), 1u);
}

TEST(MacLessonLibrary, TrashMovesTheBundleIntoTheFreedesktopTrash)
{
    LibraryFixture f;
    // The Trash of a home of our own, so the test never touches the user's.
    const auto home = f.dir / "home";
    fs::create_directories(home / ".local/share");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((home / ".local/share").string()));

    auto project = lessonProject(1, 2);
    const auto bundle = writeLesson(f.root, "Trash me", project);
    f.scan();
    ASSERT_EQ(f.library->lessons().size(), 1u);
    const auto lesson = f.library->lessons().front();

    // Refused while that lesson is recording, or while it has an export in progress.
    SessionView recording { bundle / "", true, false };
    // The two sessions set a different flag each and both must block. The first path ends in a
    // separator, so the match has to accept both spellings of the folder.
    EXPECT_EQ(f.library->trashBlockReason(lesson, recording), "Can't trash while recording");
    EXPECT_EQ(f.library->trashBlockReason(lesson, { bundle, false, true }), "Can't trash while recording");
    f.activity.begin("mac:x", ExportActivity::Source::mac, project.id, bundle.string(), std::nullopt);
    EXPECT_EQ(f.library->trashBlockReason(lesson, {}), "Can't trash while exporting");
    std::optional<std::string> refusal;
    // The exception is caught inside the coroutine, so the wrapper in runTask still reaches its
    // end. The temporary lambda lives until runTask returns.
    runTask([&]() -> QCoro::Task<void> {
        try {
            co_await f.library->moveToTrash(lesson, {});
        } catch (const LibraryError& e) {
            refusal = e.what();
        }
    }());
    EXPECT_EQ(refusal, "Can't trash while exporting");
    EXPECT_TRUE(fs::exists(bundle));
    // Ending the activity lifts the block, so the next call can succeed.
    f.activity.markFailed("mac:x", "stopped");

    // The session names this same bundle but sets neither flag: having a lesson open does not
    // prevent trashing it.
    runTask(f.library->moveToTrash(lesson, { bundle, false, false }));
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_TRUE(f.library->lessons().empty());
    const auto listed = runProcess("trash-list", {});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find(bundle.string()), std::string::npos) << listed.out;
}

TEST(MacLessonLibrary, RenameTrimsTheTitleAndReportsFailures)
{
    LibraryFixture f;
    const auto bundle = writeLesson(f.root, "L", lessonProject(1, 2));
    f.scan();
    const auto lesson = f.library->lessons().front();

    runTask(f.library->rename(lesson, "  \n Photosynthesis\t\n"));
    EXPECT_EQ(ProjectBundle(bundle).loadProject().title, "Photosynthesis");
    // The file is already changed when the task ends, but the list may follow later, so it is
    // waited for.
    ASSERT_TRUE(spinUntil([&] { return f.library->lessons().front().customTitle == "Photosynthesis"; }));

    // A title of blanks alone is removed, not stored as an empty string.
    runTask(f.library->rename(lesson, "   "));
    EXPECT_EQ(ProjectBundle(bundle).loadProject().title, std::nullopt);

    // A lesson that vanished: the error is kept for the screen, nothing is recreated.
    fs::remove_all(bundle);
    // The rename must return normally here: runTask would time out if it threw, and the failure is
    // read from lastError.
    runTask(f.library->rename(lesson, "Again"));
    EXPECT_EQ(f.library->lastError(), "Couldn't rename the lesson. Try again in a moment.");
    EXPECT_FALSE(fs::exists(bundle)) << "a rename of a trashed lesson must not leave a ghost bundle";
}

} // namespace
} // namespace glyphory
