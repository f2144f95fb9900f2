// The side of the drive tests that runs in the private mount namespace. Each drive is a tmpfs
// mounted in the work folder and bound at /media/<Name>, so a lazy unmount of the binding
// unplugs the drive while its contents stay for the re-plug.
#include "MigrationFixture.h"

#include "core/storage/LessonMigration.h"
#include "core/storage/LessonMove.h"
#include "core/support/AtomicFile.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/TestSupport.h"

#include <QCoroTask>

#include <atomic>
#include <iostream>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

// Never busy, with the open lesson chosen by the scenario. It keeps the path it is asked to
// reopen, and "none" stays when that request doesn't come.
class Session final : public LessonMoveSession {
public:
    std::optional<Uuid> open;
    std::string reopened = "none";
    bool isBusy() const override { return false; }
    std::optional<Uuid> openProjectID() const override { return open; }
    void saveOpenProjectBeforeMove() override { }
    void openLesson(const fs::path& bundle) override { reopened = bundle.string(); }
    void clearLastReceivedLesson() override { }
};

// Cuts each name to ".migration-", its first 11 characters, so the answer doesn't depend on the
// changing rest: two leftovers read ".migration-;.migration-;".
std::string hiddenLeftovers(const fs::path& folder)
{
    std::string out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".migration-"))
            out += entry.path().filename().string().substr(0, 11) + ";";
    return out.empty() ? "none" : out;
}

// Flips one byte of a small file of the written copy before it is verified: a drive that
// corrupts what it was given.
bool flipOneByte(const fs::path& copy)
{
    // Opened without creating or truncating, so a copy that lacks the file answers false and stays
    // as it was.
    const int file = ::open((copy / "a.bin").c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0)
        return false;
    char byte = 0;
    bool flipped = false;
    // Reads and writes at the same offset, well inside the 4096 bytes of a.bin. The size doesn't
    // change, so only a check of the contents can find the damage.
    if (::pread(file, &byte, 1, 100) == 1) {
        byte = static_cast<char>(byte ^ 0x01);
        flipped = ::pwrite(file, &byte, 1, 100) == 1;
    }
    ::close(file);
    return flipped;
}

} // namespace

// Answers 3 when the drives can't be set up and 0 otherwise, even after a failed move: what
// happened is told in the lines printed by say, which the tests compare.
int runMoveScenario(const char* folder, const char* which)
{
    const fs::path work(folder);
    const std::string scenario(which);
    // /media comes first, because mounting it after the two bindings would hide them. It has only
    // 1 MiB, so once a binding is gone, a 6 MiB lesson doesn't fit in what lies underneath.
    if (!mountTmpfs("/media", "1m") || !mountTmpfs(work / "old-drive", "160m")
        || !mountTmpfs(work / "new-drive", "160m") || !bindMount(work / "old-drive", "/media/Old")
        || !bindMount(work / "new-drive", "/media/New"))
        return 3;
    say("namespace", "ok");

    const fs::path oldRoot = "/media/Old/Lessons";
    const fs::path newRoot = "/media/New/Lessons";
    fs::create_directories(oldRoot / "Exports");
    // The settings lie outside both drives, so the recorded destination outlives the unplugging.
    Defaults defaults(work / "settings.ini");
    defaults.setMacLessonsFolder(oldRoot.string());
    Session session;

    if (scenario == "flip") {
        makeMoveLesson(oldRoot, "Flip", 24 << 20);
        // Made beforehand, since listing the leftovers below needs the folder to exist whatever
        // the move did.
        fs::create_directories(newRoot);
        MacStorage storage(defaults, MountTable::system());
        // Atomic because the hook may be called on a thread that does the copying, while this one
        // waits and reads the flag later.
        std::atomic<bool> flipped = false;
        LessonMigration::setCopyWrittenHook([&](const fs::path& copy) { flipped = flipOneByte(copy); });
        QCoro::waitFor(LessonMove::moveLessons(storage, newRoot, session, nullptr));
        LessonMigration::setCopyWrittenHook({});
        say("flipped", flipped ? "yes" : "no");
        say("error", storage.error().value_or("none"));
        say("original", fs::exists(oldRoot / "Flip.glyphory" / "media" / "z.bin") ? "kept" : "gone");
        say("moved", fs::exists(newRoot / "Flip.glyphory") ? "yes" : "no");
        say("leftovers", hiddenLeftovers(newRoot));
        say("destination-key", defaults.macLessonMigrationDestination().value_or("none"));
        return 0;
    }

    const Uuid first = makeMoveLesson(oldRoot, "Algebra", 6 << 20);
    makeMoveLesson(oldRoot, "Biology", 6 << 20);
    makeMoveLesson(oldRoot, "Chemistry", 6 << 20);
    writeFileAtomically(oldRoot / "Exports" / "Algebra.mp4", std::string(70000, 'v'));
    writeFileAtomically(oldRoot / "Exports" / "Biology.mp4", std::string(50000, 'w'));
    fs::create_directories(work / "snapshot");
    // "/." copies the contents rather than the folder, and -a keeps dates and modes, which the
    // later comparison with rsync -a would otherwise report as differences.
    runProcess("cp", { "-a", oldRoot.string() + "/.", (work / "snapshot").string() });
    // With Algebra as the open lesson, the session should be asked to reopen it at its new path.
    session.open = first;
    MacStorage storage(defaults, MountTable::system());

    if (scenario == "unplug") {
        // Pulls the drive as soon as the first item is reported done, in the middle of the move.
        // The lazy unmount takes the path away at once, even while files on it are still open.
        QObject::connect(&storage, &MacStorage::completedChanged, [&] {
            if (storage.completed() == 1)
                say("unplugged", ::umount2("/media/New", MNT_DETACH) == 0 ? "yes" : "no");
        });
        QCoro::waitFor(LessonMove::moveLessons(storage, newRoot, session, nullptr));
        say("stopped", storage.error().value_or("none"));
        say("stopped.key", defaults.macLessonMigrationDestination().value_or("none"));
        // Without this the resumed move would unplug the drive again when its own count reached 1.
        QObject::disconnect(&storage, nullptr, nullptr, nullptr);
        // Binds the same tmpfs again, so the resumed move finds what the first one had already put
        // there.
        if (!bindMount(work / "new-drive", "/media/New"))
            return 3;
        // A lesson adds one when it matches the snapshot in either place, and still only one when
        // it is whole in both.
        int whole = 0;
        for (const char* name : { "Algebra.glyphory", "Biology.glyphory", "Chemistry.glyphory" })
            whole += treeDigest(oldRoot / name) == treeDigest(work / "snapshot" / name)
                || treeDigest(newRoot / name) == treeDigest(work / "snapshot" / name);
        say("whole-after-stop", std::to_string(whole));
    }
    // For "unplug" this is the second attempt, with the same storage and destination; for "finish"
    // it is the only move.
    QCoro::waitFor(LessonMove::moveLessons(storage, newRoot, session, nullptr));
    say("error", storage.error().value_or("none"));
    say("message", storage.message().value_or("none"));
    say("progress",
        migrationProgressText(
            { storage.completed(), storage.total(), storage.movedBytes(), storage.totalBytes() }));
    say("rsync", rsyncDifferences(work / "snapshot", newRoot));
    say("lessons-key", defaults.macLessonsFolder().value_or("none"));
    say("exports-key", defaults.macExportsFolder().value_or("none"));
    say("destination-key", defaults.macLessonMigrationDestination().value_or("none"));
    say("reopened", session.reopened);
    // Counts lesson folders only, so an Exports folder that stays behind doesn't matter.
    int left = 0;
    for (const auto& entry : fs::directory_iterator(oldRoot))
        left += entry.path().extension() == ".glyphory";
    say("left-in-old", std::to_string(left));
    return 0;
}

// The work of the child that the kill test starts and kills. It calls the copying step directly,
// without a session or the checks on the chosen folder, and keeps its settings beside the
// destination folder, so each restarted run uses the same file.
int runMigrate(const char* oldRoot, const char* newRoot)
{
    Defaults defaults(fs::path(newRoot).parent_path() / "settings.ini");
    LessonMigration::migrateBundles(
        oldRoot, newRoot, std::nullopt, [](const MigrationProgress&) {}, { defaults, MountTable::system() });
    return 0;
}

} // namespace glyphory::test
