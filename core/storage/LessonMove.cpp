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

fs::path resolved(const fs::path& folder)
{
    return fs::path(MacStoragePaths::standardizedPath(resolvedFolderPath(folder)));
}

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
        fs::path existing = newRoot;
        while (
            !fs::exists(existing, error) && existing.has_parent_path() && existing != existing.parent_path())
            existing = existing.parent_path();
        if (existing == newRoot && !fs::is_directory(newRoot, error))
            return lead + "it is not a folder.";
        if (existing != newRoot && !fs::is_directory(existing, error))
            return lead + existing.string() + " is not a folder.";
        // A hidden probe file: only the file system can say whether it takes writes (a read-only
        // drive, a folder of another user). Any leftover goes with the move's sweep.
        const fs::path probe = existing
            / (std::string(LessonMigration::temporaryPrefix) + "probe-" + Uuid::random().toString());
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
        if (const auto available = table->availableBytes(existing); available && *available < needed)
            return lead + "its drive has " + std::to_string(*available / 1'000'000)
                + " MB free and the lessons need " + std::to_string((needed + 999'999) / 1'000'000) + " MB.";
        return std::nullopt;
    });
}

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
    if (const auto stored = defaults.macLessonMigrationDestination(); stored && *stored != newRoot.string()) {
        storage.setError(interruptedText(*stored));
        co_return;
    }
    std::optional<std::string> exportsSubpath;
    if (const std::string exports = storage.exports().string(); isInside(exports, oldRoot.string()))
        exportsSubpath = exports.substr(oldRoot.string().size() + 1);
    const std::optional<Uuid> openID = session.openProjectID();

    storage.setMoving(true);
    storage.setProgress(0, 0, 0, 0);
    storage.setError(std::nullopt);
    storage.setMessage(std::nullopt);
    if (intake)
        co_await intake->quiesce();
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
    defaults.setMacLessonMigrationDestination(newRoot.string());

    QFuture<CopyOutcome> copy = startCopy(storage, oldRoot, newRoot, exportsSubpath);
    const CopyOutcome outcome = co_await copy;
    if (const auto* skipped = std::get_if<std::int64_t>(&outcome)) {
        defaults.setMacLessonsFolder(newRoot.string());
        if (exportsSubpath)
            defaults.setMacExportsFolder((newRoot / *exportsSubpath).string());
        defaults.setMacLessonMigrationDestination(std::nullopt);
        storage.setLessons(MacStoragePaths::lessonsFolder(defaults));
        storage.setExports(MacStoragePaths::exportsFolder(defaults));
        storage.setMessage(movedText(*skipped));
    } else {
        storage.setError(stoppedText(std::get<std::string>(outcome)));
    }
    finish(storage, session, intake, openID);
}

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
