// The desktop's wiring: two services over different folders in one process keep apart, the
// activity list takes titles from the library, and the busy check reaches another process's
// lesson move through the lessons folder's lock.

#include "core/desktop/DesktopServices.h"
#include "core/link/crypto/LinkFileStore.h"
#include "core/storage/LessonMove.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/support/SessionClock.h"
#include "testing/InMemoryTransport.h"
#include "testing/QuietDesktop.h"
#include "tests/support/StorageFakes.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

class RecordingSink final : public NotificationSink {
public:
    void show(const DesktopNotification& notification) override { shown.push_back(notification); }
    std::vector<DesktopNotification> shown;
};

// One desktop over its own folder: settings, keys, lessons.
struct Desk {
    explicit Desk(const fs::path& folder)
        : root(folder)
        , defaults(folder / "settings.ini")
        , keys(folder / "keys")
    {
        fs::create_directories(folder / "lessons");
        defaults.setMacLessonsFolder((folder / "lessons").string());
    }

    DesktopServices& make(const MountTable& mounts = MountTable::system())
    {
        services = std::make_unique<DesktopServices>(DesktopServices::Parts {
            .defaults = defaults,
            .keys = keys,
            .mounts = mounts,
            .clock = Clock::system(),
            .outputs = { desktop, sink, desktop },
            .transports = { InMemoryTransport::makePair().first },
            .deviceName = "desk",
            .rendering = {},
        });
        return *services;
    }

    fs::path root;
    Defaults defaults;
    LinkFileStore keys;
    test::QuietDesktop desktop;
    RecordingSink sink;
    std::unique_ptr<DesktopServices> services;
};

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

std::vector<fs::path> filesUnder(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    return files;
}

TEST(DesktopServices, TwoServicesKeepToTheirOwnFoldersAndNeverTheUsers)
{
    test::TempDir dirA, dirB;
    Desk a(dirA.path()), b(dirB.path());
    const Uuid idA = Uuid::random(), idB = Uuid::random();
    test::writeLibraryLesson(dirA / "lessons", "A", idA, 5);
    test::writeLibraryLesson(dirB / "lessons", "B", idB, 5);
    DesktopServices& servicesA = a.make();
    DesktopServices& servicesB = b.make();
    servicesA.start();
    servicesB.start();
    ASSERT_TRUE(waitFor([&] {
        return servicesA.library().completedScans() > 0 && servicesB.library().completedScans() > 0;
    }));

    ASSERT_EQ(servicesA.library().lessons().size(), 1u);
    ASSERT_EQ(servicesB.library().lessons().size(), 1u);
    EXPECT_EQ(servicesA.library().lessons()[0].id, idA);
    EXPECT_EQ(servicesB.library().lessons()[0].id, idB);
    // Each pairing code went into its own settings.
    EXPECT_EQ(a.defaults.pairingCode(), servicesA.exports().pairingCode());
    EXPECT_EQ(b.defaults.pairingCode(), servicesB.exports().pairingCode());
    servicesA.stop();
    servicesB.stop();
    a.services.reset();
    b.services.reset();

    for (const auto& [mine, other] : { std::pair { &dirA, &dirB }, std::pair { &dirB, &dirA } })
        for (const fs::path& file : filesUnder(mine->path()))
            EXPECT_EQ(file.string().find(other->path().string()), std::string::npos) << file;
    // Nothing reached the user's folders (the test's HOME and XDG folders).
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    for (const fs::path& file : filesUnder(home)) {
        const std::string text = file.string();
        EXPECT_TRUE(text.find("glyphory") == std::string::npos && text.find("Glyphory") == std::string::npos)
            << file;
    }
}

// A chosen folder's stick came back at another mount point while the desktop was off: its anchor
// is brought up to date before any service asks whether the drive is there.
TEST(DesktopServices, StartUpFollowsAChosenFolderToItsDrivesNewMountPoint)
{
    test::TempDir dir;
    Desk desk(dir.path());
    test::FakeMountTable table(
        { { "/", "ext4", "8:1", "/dev/sda1" }, { "/media/u/Stick", "vfat", "8:17", "/dev/sdb1" } });
    table.setVolumeId("8:17", "uuid 12AB");
    MacStoragePaths::rememberFolder("/media/u/Stick/Exports", desk.defaults, table);
    table.setMounts(
        { { "/", "ext4", "8:1", "/dev/sda1" }, { "/media/u/Stick1", "vfat", "8:49", "/dev/sdd1" } });
    table.setVolumeId("8:49", "uuid 12AB");
    ASSERT_FALSE(desk.defaults.macFolderBookmarks().count("/media/u/Stick1/Exports"));

    desk.make(table);
    const auto anchors = desk.defaults.macFolderBookmarks();
    ASSERT_TRUE(anchors.count("/media/u/Stick1/Exports"));
    const auto moved = FolderAnchor::decode(anchors.at("/media/u/Stick1/Exports"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->drive, (DriveIdentity { "/media/u/Stick1", "vfat", "uuid 12AB" }));
}

TEST(DesktopServices, ActivityRowsTakeTheLibrarysTitle)
{
    test::TempDir dir;
    Desk desk(dir.path());
    const Uuid titled = Uuid::random(), untitled = Uuid::random();
    const fs::path titledURL = test::writeLibraryLesson(
        dir / "lessons", "T", titled, 5, [](Project& p) { p.title = "Backlight study"; });
    const fs::path untitledURL = test::writeLibraryLesson(dir / "lessons", "U", untitled, 5);
    DesktopServices& services = desk.make();
    // As after a restart: the lessons are only known from the library's scan.
    services.start();
    ASSERT_TRUE(waitFor([&] { return services.library().completedScans() > 0; }));

    // The tablet's export: the row begins without a lesson, and learns it once rendering.
    ExportActivityCenter& activity = services.activity();
    const std::string row = ipadActivityID(titled);
    activity.begin(row, ExportActivity::Source::iPad, titled, std::nullopt, std::nullopt);
    activity.markRendering(row, titledURL.string(), 0.1);
    EXPECT_EQ(activity.activity(row)->title, "Backlight study");
    activity.markDone(row, (dir / "Backlight study.mp4").string(), 1080, 5);
    ASSERT_FALSE(desk.sink.shown.empty());
    EXPECT_NE(desk.sink.shown.back().summary.find("Backlight study"), std::string::npos)
        << desk.sink.shown.back().summary;

    // A lesson without a title of its own is named by its date.
    const std::string other = ipadActivityID(untitled);
    activity.begin(other, ExportActivity::Source::iPad, untitled, untitledURL.string(), std::nullopt);
    const auto listed = std::find_if(services.library().lessons().begin(), services.library().lessons().end(),
        [&](const MacLesson& l) { return l.id == untitled; });
    ASSERT_NE(listed, services.library().lessons().end());
    EXPECT_EQ(activity.activity(other)->title, lessonDateText(listed->createdAt));
}

TEST(DesktopServices, TheMoveLockKeepsMovesAndWorkApart)
{
    test::TempDir dir;
    const fs::path& folder = dir.path();
    {
        auto work = LessonMoveLock::forWork(folder);
        ASSERT_TRUE(work);
        EXPECT_TRUE(LessonMoveLock::forWork(folder)) << "work of two holders runs side by side";
        EXPECT_FALSE(LessonMoveLock::forMove(folder)) << "a move waits for work";
        EXPECT_FALSE(LessonMoveLock::moveRunning(folder));
    }
    {
        auto move = LessonMoveLock::forMove(folder);
        ASSERT_TRUE(move);
        EXPECT_TRUE(LessonMoveLock::moveRunning(folder));
        EXPECT_FALSE(LessonMoveLock::forWork(folder));
        EXPECT_FALSE(LessonMoveLock::forMove(folder));
    }
    EXPECT_FALSE(LessonMoveLock::moveRunning(folder));
    EXPECT_TRUE(LessonMoveLock::forMove(folder));
    EXPECT_FALSE(LessonMoveLock::moveRunning(dir / "never made")) << "a folder without the lock file";
}

// A move in another process is refused while these services work for the tablet, and goes
// ahead once they are idle.
TEST(DesktopServices, AMoveElsewhereWaitsForTabletWork)
{
    test::TempDir dir;
    Desk desk(dir / "desk");
    DesktopServices& services = desk.make();
    services.start();
    {
        // The user's settings of `glyphoryctl storage move` (the test's XDG_CONFIG_HOME) name
        // the same lessons folder.
        Defaults user;
        user.setMacLessonsFolder((dir / "desk/lessons").string());
    }
    MacExportRequestPayload request;
    request.lessonID = Uuid::random(); // never arrives: the job waits for it
    request.outputHeight = 1080;
    request.orientation = "landscape";
    services.exports().handle(request);
    ASSERT_TRUE(waitFor([&] { return services.isBusy(); }));

    const auto refused = test::runCtl({ "storage", "move", "--to", (dir / "elsewhere").string() });
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find(std::string(LessonMove::busyText)), std::string::npos) << refused.err;

    // Once idle the services let go of the folder (as another process would find it).
    services.exports().cancel(request.lessonID);
    ASSERT_TRUE(waitFor([&] { return !services.isBusy() && LessonMoveLock::forMove(dir / "desk/lessons"); }));
    const auto moved = test::runCtl({ "storage", "move", "--to", (dir / "elsewhere").string() });
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
}

} // namespace
} // namespace glyphory
