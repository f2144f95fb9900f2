// The library follows its drive: a lessons folder on a tmpfs that goes away and comes back (a
// new file system at the same place) is listed again without anyone asking for a scan.

#include "core/desktop/DesktopServices.h"
#include "core/link/crypto/LinkFileStore.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/support/SessionClock.h"
#include "testing/InMemoryTransport.h"
#include "testing/QuietDesktop.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace glyphory {
namespace fs = std::filesystem;

namespace test {

namespace {

// Waits (bounded) until the library lists `count` lessons; answers what it lists then.
std::size_t waitForLessons(MacLessonLibrary& library, std::size_t count)
{
    QElapsedTimer timer;
    timer.start();
    while (library.lessons().size() != count && timer.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return library.lessons().size();
}

} // namespace

int runRemountScenario(const char* folder)
{
    const fs::path work(folder);
    const fs::path lessons = work / "drive";
    if (!mountTmpfs(lessons, "8m"))
        return 3;
    say("namespace", std::string("ok"));
    writeLibraryLesson(lessons, "First", Uuid::random(), 5);

    Defaults defaults(work / "settings.ini");
    defaults.setMacLessonsFolder(lessons.string());
    LinkFileStore keys(work / "keys");
    QuietDesktop desktop;
    DesktopServices services({
        .defaults = defaults,
        .keys = keys,
        .mounts = MountTable::system(),
        .clock = Clock::system(),
        .outputs = { desktop, desktop, desktop },
        .transports = { InMemoryTransport::makePair().first },
        .deviceName = "desk",
        .rendering = {},
    });
    services.start();
    say("first", std::to_string(waitForLessons(services.library(), 1)));

    if (::umount2(lessons.c_str(), MNT_DETACH) != 0) {
        say("mount-failed", "umount " + lessons.string());
        return 3;
    }
    say("gone", std::to_string(waitForLessons(services.library(), 0)));

    // Another drive at the same place, with other lessons on it.
    fs::path staged = work / "staged";
    if (!mountTmpfs(staged, "8m"))
        return 3;
    writeLibraryLesson(staged, "Second", Uuid::random(), 5);
    writeLibraryLesson(staged, "Third", Uuid::random(), 5);
    if (!bindMount(staged, lessons))
        return 3;
    say("back", std::to_string(waitForLessons(services.library(), 2)));
    return 0;
}

namespace {

TEST(DriveChange, TheLibraryFollowsItsDriveAwayAndBack)
{
    TempDir dir;
    const auto run = runInPrivateMountNamespace({ "--remount-scenario", dir.path().string() });
    GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.said("first"), "1") << run.out;
    EXPECT_EQ(run.said("gone"), "0") << run.out;
    EXPECT_EQ(run.said("back"), "2") << run.out;
}

} // namespace
} // namespace test
} // namespace glyphory
