// The observable storage state, its availability answer, the storage guard of the exports and
// the upload worker's storage refresh, on a mount table set by hand.

#include "core/storage/MacStorage.h"
#include "core/intake/UploadWorkerState.h"
#include "core/storage/StorageGuard.h"

#include "tests/core/payloads/TaskRunner.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Checks how the storage state follows the mount table, the settings and the move flag, and who is
// refused while a drive is missing or a move runs. The fixture puts the lessons folder on a
// removable stick that tests mount and unmount by hand. The MacStorage tests compare its
// properties with the signals it sent, and the guard tests turn refusals into text. The refresh
// tests drive UploadStorageRefresh with a fake clock and a flag callback, looking at which caches
// in the worker's state survive. The last test uses a real second thread.
const fs::path kStickLessons = "/media/u/Stick/Lessons";

// The settings file lies inside dir, so dir has to be declared before defaults. The constructor
// sets the lessons folder before a test body creates its MacStorage.
struct StorageFixture : ::testing::Test {
    test::TempDir dir;
    Defaults defaults { dir / "settings.ini" };
    test::FakeMountTable table { { { "/", "ext4", "8:1", "/dev/sda1" },
        { "/media/u/Stick", "vfat", "8:17", "/dev/sdb1" } } };
    StorageFixture() { defaults.setMacLessonsFolder(kStickLessons.string()); }
};

// Counts each notification of an object.
struct Signals {
    // A name gets an entry only at its first notification, so comparing the whole map also proves
    // that no other watched signal fired.
    std::map<std::string, int> counts;
    template<typename Object, typename Signal> void watch(Object* o, Signal s, const std::string& name)
    {
        QObject::connect(o, s, [this, name] { ++counts[name]; });
    }
};

Signals watchAll(MacStorage& s)
{
    Signals w;
    w.watch(&s, &MacStorage::lessonsChanged, "lessons");
    w.watch(&s, &MacStorage::exportsChanged, "exports");
    w.watch(&s, &MacStorage::lessonDriveConnectedChanged, "drive");
    w.watch(&s, &MacStorage::isMovingChanged, "moving");
    w.watch(&s, &MacStorage::completedChanged, "completed");
    w.watch(&s, &MacStorage::totalChanged, "total");
    w.watch(&s, &MacStorage::movedBytesChanged, "movedBytes");
    w.watch(&s, &MacStorage::totalBytesChanged, "totalBytes");
    w.watch(&s, &MacStorage::errorChanged, "error");
    w.watch(&s, &MacStorage::messageChanged, "message");
    w.watch(&s, &MacStorage::libraryScanRequested, "scan");
    return w;
}

TEST_F(StorageFixture, AFreshStateWithNoSettings)
{
    // A separate settings file is needed, as the fixture has already chosen a lessons folder in
    // its own.
    Defaults empty(dir / "empty.ini");
    MacStorage s(empty, table);
    const fs::path standard = MacStoragePaths::moviesFolder() / "GlyphoryStudio";
    EXPECT_EQ(s.lessons(), standard);
    EXPECT_EQ(s.exports(), standard / "Exports");
    EXPECT_EQ(s.lessonsText().toStdString(), standard.string());
    EXPECT_TRUE(s.lessonDriveConnected());
    EXPECT_FALSE(s.isMoving());
    EXPECT_EQ(s.completed() + s.total() + s.movedBytes() + s.totalBytes(), 0);
    EXPECT_FALSE(s.error());
    EXPECT_FALSE(s.message());
    EXPECT_EQ(s.requireLessonsAvailable(), std::nullopt);
}

TEST_F(StorageFixture, TheLessonDriveComesAndGoes)
{
    // Unmounted before construction, so the object has to find the missing drive without a
    // refresh().
    table.unmount("/media/u/Stick");
    MacStorage s(defaults, table);
    EXPECT_FALSE(s.lessonDriveConnected());
    EXPECT_EQ(s.requireLessonsAvailable(), "Lesson drive not connected: " + kStickLessons.string());

    Signals w = watchAll(s);
    s.refresh(); // unchanged: no rescan
    EXPECT_TRUE(w.counts.empty());

    table.mount({ "/media/u/Stick", "vfat", "8:17", "/dev/sdb1" });
    EXPECT_FALSE(s.lessonDriveConnected()); // only refresh() stores the answer
    // This answer comes from the mount table as it is now, so it can differ from the stored
    // property until the next refresh().
    EXPECT_EQ(s.requireLessonsAvailable(), std::nullopt);
    s.refresh();
    // The second refresh finds nothing new, which is why the drive change and the library scan are
    // each counted once.
    s.refresh();
    EXPECT_TRUE(s.lessonDriveConnected());
    EXPECT_EQ(w.counts, (std::map<std::string, int> { { "drive", 1 }, { "scan", 1 } }));

    // The move comes first, even with the drive gone.
    table.unmount("/media/u/Stick");
    s.setMoving(true);
    EXPECT_EQ(s.requireLessonsAvailable(), std::string(MacStorage::movingText));
    EXPECT_TRUE(s.lessonDriveConnected()); // the answer changes no property
}

TEST_F(StorageFixture, ChoosingTheExportsFolder)
{
    MacStorage s(defaults, table);
    s.setError("Not enough space on Stick. Leave 2 GB free.");
    s.setMessage("Moved 3 lessons.");
    Signals w = watchAll(s);

    s.setMoving(true);
    // During a move the choice is ignored entirely: the setting, the path, the old error and the
    // folder bookmarks all stay as they were.
    s.setExportsFolder("/media/u/Stick/Videos");
    EXPECT_EQ(defaults.macExportsFolder(), std::nullopt);
    EXPECT_EQ(s.exports(), kStickLessons / "Exports");
    EXPECT_TRUE(s.error());
    EXPECT_TRUE(defaults.macFolderBookmarks().empty());

    s.setMoving(false);
    // The trailing slash is kept in the setting and in exports(), but the bookmark is stored under
    // the path without it. An accepted choice clears the error and leaves the message.
    s.setExportsFolder("/media/u/Stick/Videos/");
    EXPECT_EQ(defaults.macExportsFolder(), "/media/u/Stick/Videos/");
    EXPECT_EQ(s.exports(), fs::path("/media/u/Stick/Videos/"));
    EXPECT_FALSE(s.error());
    EXPECT_EQ(s.message(), "Moved 3 lessons.");
    EXPECT_TRUE(defaults.macFolderBookmarks().count("/media/u/Stick/Videos"));
    EXPECT_EQ(w.counts, (std::map<std::string, int> { { "moving", 2 }, { "exports", 1 }, { "error", 1 } }));

    // Values set again unchanged notify nothing.
    s.setExportsFolder("/media/u/Stick/Videos/");
    // Zeros equal the initial progress and notify nothing. The first call with 2, 5, 100, 900
    // notifies once, and its repeat does not.
    s.setProgress(0, 0, 0, 0);
    s.setProgress(2, 5, 100, 900);
    s.setProgress(2, 5, 100, 900);
    s.setMessage("Moved 3 lessons.");
    EXPECT_EQ(w.counts["exports"], 1);
    EXPECT_EQ(w.counts["completed"], 1);
    EXPECT_EQ(w.counts["totalBytes"], 1);
    EXPECT_EQ(w.counts["message"], 0);
}

TEST_F(StorageFixture, TheExportsGuard)
{
    MacStorage s(defaults, table);
    test::run(requireStorageAvailable(s, true));

    // Gives the refusal's text, or "none" when the guard lets the work through. Exceptions other
    // than StorageError still escape and fail the test.
    const auto refusal = [&](bool includingExports) -> std::string {
        try {
            test::run(requireStorageAvailable(s, includingExports));
        } catch (const StorageError& e) {
            return e.what();
        }
        return "none";
    };
    // Nothing is mounted at /media/u/Other, so the path falls through to the system disk and
    // counts as not connected. The choice itself is still accepted, and only a guard that includes
    // the exports refuses.
    s.setExportsFolder("/media/u/Other/Exports");
    EXPECT_EQ(refusal(false), "none");
    EXPECT_EQ(refusal(true), "Export drive not connected: /media/u/Other/Exports");
    table.unmount("/media/u/Stick");
    // Both drives are missing now, and the lesson drive is the one reported.
    EXPECT_EQ(refusal(true), "Lesson drive not connected: " + kStickLessons.string());

    s.setMoving(true);
    const int reads = table.reads();
    EXPECT_EQ(refusal(false), std::string(MacStorage::movingText));
    EXPECT_EQ(table.reads(), reads); // refused before any drive was looked at
}

// The callback reads the moving member when called, so a test changes the answer by setting it,
// and flagReads shows how often it was asked. The clock is declared before refresh because refresh
// is constructed from it.
struct RefreshFixture : StorageFixture {
    test::FakeClock clock;
    bool moving = false;
    int flagReads = 0;
    UploadStorageRefresh refresh { [this] {
                                      ++flagReads;
                                      return moving;
                                  },
        clock, defaults, table };
    UploadWorkerState state;
    const Uuid lesson = Uuid::random();

    // Puts something in each field so that a later check can tell cleared from kept. The last two
    // fields do not depend on the storage roots and have to survive a change of roots.
    void fillCaches()
    {
        state.knownLibraryIDs = std::set<Uuid> { lesson };
        state.lastAcknowledged[lesson] = 1;
        state.repairs[lesson] = kStickLessons / "A.glyphory";
        state.notifiedRepairs.insert(lesson);
        state.resetPaths[lesson] = { "media/a.mov" };
        state.manifests[lesson].sizes["project.json"] = 10;
        state.reportedAt[lesson] = 2;
        state.chunkBytesSinceLog = 77;
    }
};

TEST_F(RefreshFixture, TheFirstCallReadsTheFlagAndTakesTheRoots)
{
    fillCaches();
    EXPECT_TRUE(refresh.refreshStorageIfNeeded(state));
    EXPECT_EQ(flagReads, 1);
    EXPECT_EQ(state.storageSignature, kStickLessons.string());
    // Without a value means the library has not been listed, which differs from an empty set of
    // known lessons.
    EXPECT_FALSE(state.knownLibraryIDs);
    EXPECT_TRUE(state.manifests.empty() && state.repairs.empty() && state.notifiedRepairs.empty()
        && state.resetPaths.empty() && state.lastAcknowledged.empty());
    EXPECT_EQ(state.reportedAt.size(), 1u);
    EXPECT_EQ(state.chunkBytesSinceLog, 77);

    // Same roots: the caches stay.
    fillCaches();
    EXPECT_TRUE(refresh.refreshStorageIfNeeded(state));
    EXPECT_EQ(state.manifests.size(), 1u);

    // A move starts and adds its destination as a second root.
    defaults.setMacLessonMigrationDestination("/data/New");
    EXPECT_TRUE(refresh.refreshStorageIfNeeded(state));
    // The signature joins the roots with a newline, so adding a second root changes it, and that
    // change empties the caches again.
    EXPECT_EQ(state.storageSignature, kStickLessons.string() + "\n/data/New");
    EXPECT_TRUE(state.manifests.empty());
    EXPECT_FALSE(state.knownLibraryIDs);
    EXPECT_EQ(state.reportedAt.size(), 1u);
    EXPECT_EQ(state.chunkBytesSinceLog, 77);
}

TEST_F(RefreshFixture, TheMoveFlagIsReadAtMostEveryQuarterSecond)
{
    EXPECT_TRUE(refresh.refreshStorageIfNeeded(state));
    moving = true;
    // Only 0.2 s have passed since the first read, so the earlier "not moving" still holds
    // although a move has begun. Another 0.05 s reaches the 0.25 s limit, the flag is read a
    // second time and the call refuses.
    clock.advance(0.2);
    EXPECT_TRUE(refresh.refreshStorageIfNeeded(state)); // flag not read again yet
    EXPECT_EQ(flagReads, 1);
    clock.advance(0.05);
    EXPECT_FALSE(refresh.refreshStorageIfNeeded(state));
    EXPECT_EQ(flagReads, 2);
    moving = false;
    clock.advance(0.25);
    EXPECT_TRUE(refresh.refreshStorageIfNeeded(state));
}

TEST_F(RefreshFixture, AMissingLessonsDriveRefusesAndKeepsTheCaches)
{
    EXPECT_TRUE(refresh.refreshStorageIfNeeded(state));
    fillCaches();
    table.unmount("/media/u/Stick");
    // The roots change as well, yet the missing drive is refused before the new signature is taken
    // or a cache is dropped. The state therefore still describes the old root.
    defaults.setMacLessonMigrationDestination("/data/New");
    EXPECT_FALSE(refresh.refreshStorageIfNeeded(state));
    EXPECT_EQ(state.manifests.size(), 1u);
    EXPECT_EQ(state.storageSignature, kStickLessons.string());
}

// The worker reads the flag by asking the storage object's thread, which keeps running its loop.
TEST_F(StorageFixture, TheMoveFlagIsReadOnTheStorageThread)
{
    MacStorage s(defaults, table);
    s.setMoving(true);
    std::atomic<int> answer { -1 };
    std::thread worker([&] { answer = isMovingOnStorageThread(s) ? 1 : 0; });
    // This thread owns the storage object and has to keep handling events until the worker has its
    // answer; joining straight away would leave both waiting for each other. The value -1 means no
    // answer yet.
    while (answer.load() < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(answer.load(), 1);
    // Asked from the storage object's own thread, the call has to return without waiting for that
    // thread's event loop, which is not running here.
    EXPECT_TRUE(isMovingOnStorageThread(s));
}

} // namespace
} // namespace glyphory
