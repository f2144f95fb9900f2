// The recovery marker's check: on this machine's own disk, and on a stand-in removable drive
// (a tmpfs under /media in a private mount namespace) that goes away and comes back.

#include "studio/session/RecoveryMarker.h"

#include "tests/studio/session/SessionFixture.h"
#include "tests/support/MountNamespace.h"

#include <sys/mount.h>

namespace glyphory::test {

namespace fs = std::filesystem;

using Outcome = RecoveryMarker::Outcome;

TEST(RecoveryMarker, OutcomesOnTheSystemDisk)
{
    TempDir dir;
    // The "data" folder does not exist yet, so the first case also covers a marker whose parent
    // folder is missing.
    const RecoveryMarker marker(dir / "data" / "active-session.json");
    const fs::path lesson = dir / "Lessons" / "A.glyphory";
    fs::create_directories(lesson);
    writeFile(dir / "Lessons" / "File.glyphory", "not a folder");
    struct Case {
        const char* name;
        std::optional<std::string> content; // none: no marker
        Outcome outcome;
        bool kept;
    };
    const std::string path = lesson.string();
    // Only a lesson that is gone from a reachable disk removes the marker; content that cannot be
    // read gives no outcome but stays. In the dot segments case "x" does not exist, so the path
    // has to be reduced as text, from Lessons/./x/../A.glyphory/ to Lessons/A.glyphory, before the
    // disk is asked.
    const std::vector<Case> cases = {
        { "no marker", std::nullopt, Outcome::none, false },
        { "not JSON", std::string("{"), Outcome::none, true },
        { "no startedAt", R"({"bundlePath":")" + path + "\"}", Outcome::none, true },
        { "available", R"({"bundlePath":")" + path + R"(","startedAt":10})", Outcome::available, true },
        { "dot segments and a trailing slash",
            R"({"bundlePath":")" + (dir / "Lessons" / "." / "x" / ".." / "A.glyphory").string()
                + R"(/","startedAt":1})",
            Outcome::available, true },
        { "deleted lesson",
            R"({"bundlePath":")" + (dir / "Lessons" / "Gone.glyphory").string() + R"(","startedAt":1})",
            Outcome::lessonMissing, false },
        { "a plain file",
            R"({"bundlePath":")" + (dir / "Lessons" / "File.glyphory").string() + R"(","startedAt":1})",
            Outcome::notDirectory, true },
    };
    for (const auto& c : cases) {
        // Each case starts without the marker an earlier one may have left; removing a file that
        // is not there is no error.
        fs::remove(marker.fileURL());
        if (c.content)
            writeFile(marker.fileURL(), *c.content);
        EXPECT_EQ(marker.check(MountTable::system()).outcome, c.outcome) << c.name;
        // Looked at after the check, because the check itself may delete the marker.
        EXPECT_EQ(fs::exists(marker.fileURL()), c.kept) << c.name;
    }
    marker.write(lesson, Date { 12.5 });
    // The fraction of a second must survive writing and reading.
    EXPECT_EQ(marker.read(), (RecoveryMarker::Payload { path, Date { 12.5 } }));
}

// Runs in a child process inside the private mount namespace and reports each step as a named line
// for the test to compare. It returns 3 when a mount fails, 4 when the unmount fails and 0 when
// all steps ran; the outcomes themselves are judged by the test.
int runMarkerScenario(const char* folder)
{
    const fs::path work(folder);
    // Our own /media: the host's stays untouched. The drive's files live in a tmpfs of their own
    // and are bound in and out at the drive's mount point, so they survive an unplug.
    if (!mountTmpfs("/media", "1m") || !mountTmpfs(work / "store", "8m"))
        return 3;
    say("namespace", std::string("ok"));
    const fs::path drive = "/media/tester/X";
    const fs::path lesson = drive / "Lessons" / "A.glyphory";
    // The lesson is made in the store before the store is bound, so it appears at the drive's path
    // as soon as the drive is plugged in.
    fs::create_directories(work / "store" / "Lessons" / "A.glyphory");
    const RecoveryMarker marker(work / "data" / "active-session.json");
    if (!bindMount(work / "store", drive))
        return 3;
    marker.write(lesson, Date::now());
    say("plugged", marker.check(MountTable::system()).logLine);
    // A plain unmount with no flags fails while something still uses the drive, so an open file
    // left by the first check would show up as exit code 4.
    if (::umount2(drive.c_str(), 0) != 0)
        return 4;
    const auto away = marker.check(MountTable::system());
    say("unplugged", away.logLine);
    // The lesson's path is missing now, just as after a deletion, but its drive is not mounted, so
    // the marker must wait.
    say("unplugged.kept", fs::exists(marker.fileURL()));
    if (!bindMount(work / "store", drive))
        return 3;
    say("back", marker.check(MountTable::system()).logLine);
    // Reachable, but the lesson was deleted meanwhile: the marker goes.
    fs::remove_all(drive / "Lessons" / "A.glyphory");
    // The drive is mounted this time, so the missing folder really means a deleted lesson.
    say("deleted", marker.check(MountTable::system()).logLine);
    say("deleted.kept", fs::exists(marker.fileURL()));
    return 0;
}

TEST(RecoveryMarker, LessonOnARemovableDriveWaitsForItsDrive)
{
    TempDir dir;
    const auto run = runInPrivateMountNamespace({ "--marker-scenario", dir.path().string() });
    // Where a private mount namespace cannot be had the test is skipped, before the exit code is
    // looked at.
    GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.said("plugged"), "Recovery marker retained: lesson is available");
    EXPECT_EQ(run.said("unplugged"), "Recovery marker retained: lessons volume is not mounted or reachable");
    EXPECT_EQ(run.said("unplugged.kept"), "yes");
    EXPECT_EQ(run.said("back"), "Recovery marker retained: lesson is available");
    EXPECT_EQ(
        run.said("deleted"), "Recovery marker cleared: lesson is missing on a reachable mounted volume");
    EXPECT_EQ(run.said("deleted.kept"), "no");
}

} // namespace glyphory::test
