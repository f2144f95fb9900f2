// Real drives in a private mount namespace: tmpfs file systems mounted under the removable
// roots stand in for a stick. The test re-runs this program under `unshare -m --propagation
// private`, so nothing mounted here is seen outside, and checks what the helper printed.

#include "core/storage/IntakeHousekeeping.h"
#include "core/storage/MacStorage.h"
#include "core/support/AtomicFile.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <sstream>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

// Whether the kernel's answer for the mount of `path` is the table's.
bool tableAgrees(const fs::path& path)
{
    const fs::path resolved = resolvedFolderPath(path);
    return MountTable::system().mountOf(resolved) == SystemMountTable::mountOfFromTable(resolved);
}

std::string dfAvail(const fs::path& path)
{
    const auto r = runProcess("df", { "-B1", "--output=avail", path.string() });
    std::istringstream in(r.out);
    std::string header, avail;
    in >> header >> avail;
    return avail;
}

} // namespace

int runNamespaceScenario(const char* folder)
{
    const fs::path work(folder);
    // Our own /media and /run: the host's stay untouched and hidden from this process only.
    if (!mountTmpfs("/media", "1m") || !mountTmpfs("/run", "1m"))
        return 3;
    say("namespace", std::string("ok"));

    Defaults defaults(work / "settings.ini");
    Defaults unrecorded(work / "unrecorded.ini");
    const fs::path lessons = "/media/Stick/Lessons";
    defaults.setMacLessonsFolder(lessons.string());
    unrecorded.setMacLessonsFolder(lessons.string());
    if (!mountTmpfs("/media/Stick", "8m"))
        return 3;
    fs::create_directories(lessons);
    writeFileAtomically(lessons / "filler", std::string(300 * 1024, 'x'));
    MacStoragePaths::rememberFolder(lessons, defaults, MountTable::system());
    MacStorage storage(defaults, MountTable::system());
    say("mounted.unrecorded", MacStoragePaths::isDriveConnected(lessons, unrecorded, MountTable::system()));
    say("mounted.recorded", MacStoragePaths::isDriveConnected(lessons, defaults, MountTable::system()));
    say("mounted.state", storage.lessonDriveConnected());
    say("mounted.available", storage.requireLessonsAvailable().value_or("yes"));
    say("free.ours", std::to_string(MountTable::system().availableBytes(lessons).value_or(-1)));
    say("free.df", dfAvail(lessons));
    say("free.volume", MountTable::system().volumeName(lessons).value_or("none"));
    say("mounted.table-agrees", tableAgrees(lessons));

    int scans = 0;
    QObject::connect(&storage, &MacStorage::libraryScanRequested, [&] { ++scans; });
    if (::umount2("/media/Stick", 0) != 0)
        return 4;
    storage.refresh();
    say("unmounted.leftover", fs::is_directory("/media/Stick"));
    say("unmounted.unrecorded", MacStoragePaths::isDriveConnected(lessons, unrecorded, MountTable::system()));
    say("unmounted.recorded", MacStoragePaths::isDriveConnected(lessons, defaults, MountTable::system()));
    say("unmounted.state", storage.lessonDriveConnected());
    say("unmounted.available", storage.requireLessonsAvailable().value_or("yes"));
    say("unmounted.scans", std::to_string(scans));
    // Something made the lessons folder again in the leftover mount-point folder.
    fs::create_directories(lessons);
    say("leftover.unrecorded", MacStoragePaths::isDriveConnected(lessons, unrecorded, MountTable::system()));
    say("leftover.recorded", MacStoragePaths::isDriveConnected(lessons, defaults, MountTable::system()));
    say("leftover.table-agrees", tableAgrees(lessons));

    // Another drive at the same place: not the recorded one.
    if (!mountTmpfs("/media/Stick", "8m"))
        return 3;
    say("other.unrecorded", MacStoragePaths::isDriveConnected(lessons, unrecorded, MountTable::system()));
    say("other.recorded", MacStoragePaths::isDriveConnected(lessons, defaults, MountTable::system()));

    // Under /run/media the fall-through lands on the /run tmpfs.
    const fs::path runLessons = "/run/media/u/Gone/Lessons";
    fs::create_directories(runLessons);
    say("run.leftover", MacStoragePaths::isDriveConnected(runLessons, unrecorded, MountTable::system()));
    if (!mountTmpfs("/run/media/u/Gone", "1m"))
        return 3;
    say("run.mounted", MacStoragePaths::isDriveConnected(runLessons, unrecorded, MountTable::system()));

    // The same drive moved to another mount point: the restore records it at its new place.
    if (!mountTmpfs("/media/Moved", "1m"))
        return 3;
    fs::create_directories("/media/Moved/L");
    MacStoragePaths::rememberFolder("/media/Moved/L", defaults, MountTable::system());
    fs::create_directories("/media/Moved2");
    if (::mount("/media/Moved", "/media/Moved2", nullptr, MS_MOVE, nullptr) != 0)
        return 4;
    MacStoragePaths::restoreBookmarkedAccess(defaults, MountTable::system());
    const auto anchors = defaults.macFolderBookmarks();
    say("restore.old-kept", anchors.count("/media/Moved/L") == 1);
    say("restore.new", anchors.count("/media/Moved2/L") == 1);
    say("restore.new-connected",
        MacStoragePaths::isDriveConnected("/media/Moved2/L", defaults, MountTable::system()));

    // A real full disk.
    if (!mountTmpfs("/media/Tiny", "64k"))
        return 3;
    bool outOfSpace = false;
    try {
        writeFileAtomically("/media/Tiny/big", std::string(1024 * 1024, 'x'));
    } catch (const std::exception& e) {
        outOfSpace = isOutOfSpace(e);
    }
    say("full.out-of-space", outOfSpace);
    say("full.message",
        ensureFreeSpace(0, "/media/Tiny/new/folder", MountTable::system(), defaults).value_or("none"));
    // A forked child that asks about the drives must not take its parent's news of a change (the
    // kept table's watch would otherwise be shared with the child).
    say("fork.before", MountTable::system().mountOf("/media/Forked/x").value_or(MountEntry {}).mountPoint);
    if (!mountTmpfs("/media/Forked", "1m"))
        return 3;
    const pid_t child = ::fork();
    if (child == 0) {
        const auto mount = MountTable::system().mountOf("/media/Forked/x");
        const bool seen = mount && mount->mountPoint == "/media/Forked";
        ::_exit(seen ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    say("fork.child-exit", WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "killed");
    say("fork.parent", MountTable::system().mountOf("/media/Forked/x").value_or(MountEntry {}).mountPoint);
    return 0;
}

namespace {

TEST(MountNamespace, DrivesComeAndGoUnderTheRemovableRoots)
{
    TempDir dir;
    const auto run = runInPrivateMountNamespace({ "--namespace-scenario", dir.path().string() });
    GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    const std::string gone = "Lesson drive not connected: /media/Stick/Lessons";
    const std::map<std::string, std::string> expected {
        { "mounted.unrecorded", "yes" },
        { "mounted.recorded", "yes" },
        { "mounted.state", "yes" },
        { "mounted.available", "yes" },
        { "mounted.table-agrees", "yes" },
        { "leftover.table-agrees", "yes" },
        { "free.volume", "Stick" },
        { "unmounted.leftover", "yes" },
        { "unmounted.unrecorded", "no" },
        { "unmounted.recorded", "no" },
        { "unmounted.state", "no" },
        { "unmounted.available", gone },
        { "unmounted.scans", "1" },
        { "leftover.unrecorded", "no" },
        { "leftover.recorded", "no" },
        { "other.unrecorded", "yes" },
        { "other.recorded", "no" },
        { "run.leftover", "no" },
        { "run.mounted", "yes" },
        { "restore.old-kept", "yes" },
        { "restore.new", "yes" },
        { "restore.new-connected", "yes" },
        { "full.out-of-space", "yes" },
        { "full.message", "Not enough space on Tiny. Leave 2 GB free." },
        { "fork.before", "/media" },
        { "fork.child-exit", "0" },
        { "fork.parent", "/media/Forked" },
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(run.said(key), value) << key;
    EXPECT_EQ(run.said("free.ours"), run.said("free.df"));
    EXPECT_NE(run.said("free.ours"), std::to_string(8 * 1024 * 1024)); // the filler counts
}

} // namespace
} // namespace glyphory::test
