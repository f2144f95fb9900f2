/*
 * Moves the whole lesson library to another folder, and can drop a move that was cut short. The
 * move is a coroutine: it refuses early, raises the moving flag, quiets the intake, saves the open
 * project, then awaits a destination check and the copy, both run on Qt's thread pool. The
 * destination is recorded in the defaults before copying starts and cleared only on success or
 * abandonment, so the record marks an unfinished move. The returns that follow raising the flag go
 * through one closing step, which reopens the lesson, lowers the flag and resumes the intake.
 */
#include "core/storage/LessonMove.h"

#include "core/lesson/ProjectBundle.h"
#include "core/storage/LessonMigration.h"
#include "core/storage/LessonMoveLock.h"

#include <QCoroFuture>
#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// Both roots take this form, so that equality, containment and the comparison with the recorded
// destination can be plain text tests.
fs::path resolved(const fs::path& folder)
{
    return fs::path(MacStoragePaths::standardizedPath(resolvedFolderPath(folder)));
}

// Strictly inside: equal paths answer false. The slash test keeps siblings apart: "/d/Lessons2"
// starts with "/d/Lessons" but has '2' where the slash must be. `outer` must come without a
// trailing slash.
bool isInside(const std::string& inner, const std::string& outer)
{
    return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

using CopyOutcome = std::variant<std::int64_t, std::string>;

// Built outside the coroutine (g++ 12 destroys captured temporaries of a co_await expression
// twice). The failure comes back as its sentence: a QFuture would wrap a foreign exception.
QFuture<CopyOutcome> startCopy(MacStorage& storage, const fs::path& oldRoot, const fs::path& newRoot,
    const std::optional<std::string>& exportsSubpath)
{
    // Progress arrives on the copying threads, so the numbers are queued to the storage object's
    // own thread. The pointer is tested again there because the object may have gone while the
    // call waited.
    QPointer<MacStorage> weak(&storage);
    auto progress = [weak](const MigrationProgress& p) {
        QMetaObject::invokeMethod(
            weak.data(),
            [weak, p] {
                if (weak)
                    weak->setProgress(p.completed, p.total, p.movedBytes, p.totalBytes);
            },
            Qt::QueuedConnection);
    };
    // The paths are copied into the task, but the defaults and the mount table are only pointed
    // to, so both must live until the copy ends.
    return QtConcurrent::run([oldRoot, newRoot, exportsSubpath, progress, defaults = &storage.defaults(),
                                 table = &storage.mountTable()]() -> CopyOutcome {
        try {
            return LessonMigration::migrateBundles(
                oldRoot, newRoot, exportsSubpath, progress, MigrationDrives { *defaults, *table });
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
}

// Why `newRoot` cannot take the library, or none: it must be a folder (or not exist yet), be
// writable, and its drive must hold what the old folder holds. Read off the main thread (the
// size walks the whole library), before the move records anything.
QFuture<std::optional<std::string>> checkDestination(
    const fs::path& oldRoot, const fs::path& newRoot, const MountTable& table)
{
    return QtConcurrent::run([oldRoot, newRoot, table = &table]() -> std::optional<std::string> {
        const std::string lead = "Cannot move lessons to " + newRoot.string() + ": ";
        std::error_code error;
        // Climbs to the nearest existing folder, since the destination may not exist yet: for
        // "/mnt/usb/New/Lessons" with only "/mnt/usb" present, the tests below run on "/mnt/usb".
        // The climb ends at the root, whose parent is itself.
        fs::path existing = newRoot;
        while (
            !fs::exists(existing, error) && existing.has_parent_path() && existing != existing.parent_path())
            existing = existing.parent_path();
        if (existing == newRoot && !fs::is_directory(newRoot, error))
            return lead + "it is not a folder.";
        // Reached when a file stands where a parent folder is needed: with "/data/notes" a plain
        // file, "/data/notes/Lessons" does not exist and the climb stops at the file.
        if (existing != newRoot && !fs::is_directory(existing, error))
            return lead + existing.string() + " is not a folder.";
        // A hidden probe file: only the file system can say whether it takes writes (a read-only
        // drive, a folder of another user). Any leftover goes with the move's sweep.
        const fs::path probe = existing
            / (std::string(LessonMigration::temporaryPrefix) + "probe-" + Uuid::random().toString());
        // O_EXCL makes the open fail rather than take over an existing item, so the unlink below
        // removes only what was created here.
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return lead + "the folder cannot be written (" + std::strerror(errno) + ").";
        ::close(fd);
        ::unlink(probe.c_str());
        std::int64_t needed = 0;
        try {
            needed = LessonMigration::directorySize(oldRoot);
        } catch (const std::exception&) {
            return std::nullopt; // the move's own plan names what it cannot read
        }
        // An unreadable free space does not refuse the move. Free space is rounded down and the
        // need rounded up, so the sentence cannot show two equal numbers: 1,500,000 bytes free
        // against 1,500,001 needed reads as 1 MB and 2 MB.
        if (const auto available = table->availableBytes(existing); available && *available < needed)
            return lead + "its drive has " + std::to_string(*available / 1'000'000)
                + " MB free and the lessons need " + std::to_string((needed + 999'999) / 1'000'000) + " MB.";
        return std::nullopt;
    });
}

// The order matters. Reopening searches the folders named in the defaults, so after a successful
// move these must already hold the new folder. The moving flag drops before the intake resumes,
// because the intake refuses commits while a move runs.
void finish(MacStorage& storage, LessonMoveSession& session, LessonIntakeQuiesce* intake,
    const std::optional<Uuid>& openID)
{
    if (openID)
        LessonMove::reopenLesson(*openID, session, storage.defaults());
    session.clearLastReceivedLesson();
    storage.setMoving(false);
    if (intake)
        intake->resume();
    storage.refresh();
    Q_EMIT storage.libraryScanRequested();
}

} // namespace

std::string LessonMove::interruptedText(const std::string& storedDestination)
{
    return "Finish the interrupted move to " + storedDestination + " before choosing another folder.";
}

std::string LessonMove::stoppedText(const std::string& description)
{
    return "Move stopped: " + description
        + " Originals are kept until each copy is verified. Choose the same destination to resume.";
}

std::string LessonMove::movedText(std::int64_t skipped)
{
    return "Lessons moved. " + std::to_string(skipped) + " already-present lessons were skipped.";
}

// `chosen` is taken by value because the coroutine outlives the call; the storage, session and
// intake must live until the task ends. Refusals before the moving flag is raised at most set the
// error text and need no `finish`.
QCoro::Task<void> LessonMove::moveLessons(
    MacStorage& storage, fs::path chosen, LessonMoveSession& session, LessonIntakeQuiesce* intake)
{
    if (storage.isMoving())
        co_return;
    const fs::path oldRoot = resolved(storage.lessons());
    // Held until the move ends: another process busy with this library refuses the move, and
    // every other process sees it as moving.
    std::optional<LessonMoveLock> folderLock = LessonMoveLock::forMove(oldRoot);
    if (session.isBusy() || !folderLock) {
        storage.setError(std::string(busyText));
        co_return;
    }
    const fs::path newRoot = resolved(chosen);
    if (oldRoot == newRoot)
        co_return;
    if (isInside(oldRoot.string(), newRoot.string()) || isInside(newRoot.string(), oldRoot.string())) {
        storage.setError(std::string(insideText));
        co_return;
    }
    Defaults& defaults = storage.defaults();
    // An unfinished move pins its destination: lessons may already be split between two folders,
    // and a third would scatter them further. Choosing the recorded folder again passes, and the
    // plan then skips the lessons that already arrived.
    if (const auto stored = defaults.macLessonMigrationDestination(); stored && *stored != newRoot.string()) {
        storage.setError(interruptedText(*stored));
        co_return;
    }
    std::optional<std::string> exportsSubpath;
    // The extra 1 drops the slash: with root "/d/Lessons" (10 characters), exports at
    // "/d/Lessons/Out/PDF" give "Out/PDF". Exports elsewhere leave the subpath empty and stay
    // where they are.
    if (const std::string exports = storage.exports().string(); isInside(exports, oldRoot.string()))
        exportsSubpath = exports.substr(oldRoot.string().size() + 1);
    const std::optional<Uuid> openID = session.openProjectID();

    // Raised before the first await, so a second call made while this one is suspended returns at
    // the top, and an intake that asks already sees the move.
    storage.setMoving(true);
    storage.setProgress(0, 0, 0, 0);
    storage.setError(std::nullopt);
    storage.setMessage(std::nullopt);
    if (intake)
        co_await intake->quiesce();
    // Nothing has been recorded yet, so a missing drive or a failed save leaves no new destination
    // behind.
    try {
        MacStoragePaths::requireDriveConnected(oldRoot, "Lesson", defaults, storage.mountTable());
        MacStoragePaths::requireDriveConnected(newRoot, "Lesson", defaults, storage.mountTable());
        session.saveOpenProjectBeforeMove();
    } catch (const std::exception& e) {
        storage.setError(stoppedText(e.what()));
        finish(storage, session, intake, openID);
        co_return;
    }
    QFuture<std::optional<std::string>> checking = checkDestination(oldRoot, newRoot, storage.mountTable());
    if (const std::optional<std::string> refusal = co_await checking) {
        storage.setError(*refusal);
        finish(storage, session, intake, openID);
        co_return;
    }
    MacStoragePaths::rememberFolder(chosen, defaults, storage.mountTable());
    // Recorded after the check, so a refused folder does not block another choice, and before the
    // first item moves, so a process killed while copying leaves the record that lets the move be
    // resumed or abandoned.
    defaults.setMacLessonMigrationDestination(newRoot.string());

    QFuture<CopyOutcome> copy = startCopy(storage, oldRoot, newRoot, exportsSubpath);
    const CopyOutcome outcome = co_await copy;
    // The folder settings switch before the record is cleared, so the record is not dropped while
    // they still name the old folder.
    if (const auto* skipped = std::get_if<std::int64_t>(&outcome)) {
        defaults.setMacLessonsFolder(newRoot.string());
        if (exportsSubpath)
            defaults.setMacExportsFolder((newRoot / *exportsSubpath).string());
        defaults.setMacLessonMigrationDestination(std::nullopt);
        storage.setLessons(MacStoragePaths::lessonsFolder(defaults));
        storage.setExports(MacStoragePaths::exportsFolder(defaults));
        storage.setMessage(movedText(*skipped));
    } else {
        // The settings still name the old folder and the record stays, although some items may
        // already be in the new one; choosing the same destination again moves the rest.
        storage.setError(stoppedText(std::get<std::string>(outcome)));
    }
    finish(storage, session, intake, openID);
}

namespace {

// The lesson bundles directly in `root` (hidden items are the move's own and are skipped).
std::vector<fs::path> bundlesIn(const fs::path& root)
{
    std::vector<fs::path> bundles;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const fs::path& entry = it->path();
        if (!entry.filename().string().starts_with(".") && entry.extension() == ProjectBundle::extension)
            bundles.push_back(entry);
    }
    // Directory order is unspecified; sorting keeps the item named first in the abandon message
    // stable.
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

// None for a bundle that cannot be loaded. When abandoning, such a bundle does not count as kept
// in the old folder and does count as missing from it when in the new one, so doubt leads to
// refusal.
std::optional<Uuid> projectIDOf(const fs::path& bundle)
{
    try {
        return ProjectBundle(bundle).loadProject().id;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

// Gives up an unfinished move only if nothing exists solely in the destination. Refusals throw and
// leave the record in place; success clears it and leaves finished copies in the destination.
std::string LessonMove::abandonInterruptedMove(MacStorage& storage)
{
    Defaults& defaults = storage.defaults();
    const auto stored = defaults.macLessonMigrationDestination();
    if (!stored)
        throw Error("No interrupted move to abandon.");
    const fs::path oldRoot = resolved(storage.lessons());
    // Used as stored, since `moveLessons` recorded it already resolved.
    const fs::path newRoot(*stored);
    std::optional<LessonMoveLock> folderLock = LessonMoveLock::forMove(oldRoot);
    if (!folderLock)
        throw Error(std::string(busyText));
    // A destination on a drive that is gone cannot be checked: its lessons may be the only copies.
    MacStoragePaths::requireDriveConnected(newRoot, "Lesson", defaults, storage.mountTable());
    std::vector<Uuid> kept;
    for (const fs::path& bundle : bundlesIn(oldRoot))
        if (const auto id = projectIDOf(bundle))
            kept.push_back(*id);
    // Lessons are matched by project id, not name, because the plan may rename a target whose name
    // is taken. With A and B in the old folder and A and C in the new, C is listed and the
    // abandonment refused.
    std::vector<std::string> movedOnly;
    for (const fs::path& bundle : bundlesIn(newRoot)) {
        const auto id = projectIDOf(bundle);
        if (!id || std::find(kept.begin(), kept.end(), *id) == kept.end())
            movedOnly.push_back(bundle.filename().string());
    }
    // Exports inside the lessons folder move with it, item by item under their own names.
    std::optional<fs::path> oldExports;
    if (const std::string exports = storage.exports().string(); isInside(exports, oldRoot.string()))
        oldExports = fs::path(exports);
    const std::optional<fs::path> newExports = oldExports
        ? std::optional(newRoot / oldExports->string().substr(oldRoot.string().size() + 1))
        : std::nullopt;
    if (newExports) {
        std::error_code error;
        // Exports carry no project id, so names decide. One that was renamed on arrival, or was in
        // the destination before, therefore counts as only there. The status is read without
        // following links, so a dangling link in the old folder still counts as present.
        for (fs::directory_iterator it(*newExports, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            std::error_code missing;
            if (!name.starts_with(".") && !fs::exists(fs::symlink_status(*oldExports / name, missing)))
                movedOnly.push_back(name);
        }
    }
    if (!movedOnly.empty()) {
        const std::string count = movedOnly.size() == 1 ? std::string("1 item is")
                                                        : std::to_string(movedOnly.size()) + " items are";
        throw Error("Cannot abandon the move: " + count + " only in " + newRoot.string()
            + " (first: " + movedOnly.front() + "). Choose that folder again to finish the move.");
    }
    // Sweeping waits until the refusals are past, so a refused call deletes nothing. The lock is
    // still held, as the sweep treats every temporary it meets as stale.
    LessonMigration::sweepTemporaries(oldRoot);
    LessonMigration::sweepTemporaries(newRoot);
    if (newExports) {
        LessonMigration::sweepTemporaries(*oldExports);
        LessonMigration::sweepTemporaries(*newExports);
    }
    defaults.setMacLessonMigrationDestination(std::nullopt);
    storage.refresh();
    return "Move abandoned. Lessons stay in " + oldRoot.string() + ".";
}

// The extension is tested first to avoid loading other items; a bundle that fails to load is no
// match, so the search goes on.
bool LessonMove::bundleMatches(const fs::path& bundle, const Uuid& projectID)
{
    if (bundle.extension() != ProjectBundle::extension)
        return false;
    try {
        return ProjectBundle(bundle).loadProject().id == projectID;
    } catch (const std::exception&) {
        return false;
    }
}

// Searches by id because the move may have changed both folder and name. Roots are tried in the
// order given and entries in path order; the first match is opened, and without one nothing
// happens.
void LessonMove::reopenLesson(const Uuid& projectID, LessonMoveSession& session, const Defaults& defaults)
{
    for (const fs::path& root : MacStoragePaths::lessonRoots(defaults)) {
        std::vector<fs::path> entries;
        std::error_code error;
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
            if (!it->path().filename().string().starts_with("."))
                entries.push_back(it->path());
        std::sort(entries.begin(), entries.end());
        for (const fs::path& entry : entries)
            if (bundleMatches(entry, projectID)) {
                session.openLesson(entry);
                return;
            }
    }
}

} // namespace glyphory
