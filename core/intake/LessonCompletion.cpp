/*
 * Takes a staged upload from the tablet's final file list to a lesson in the library. The sizes,
 * paths and file types of the list are checked first, then the document, then whether the media
 * decodes; only after that does anything move. A repair works on the library bundle itself and
 * swaps in resent files from a side folder, while a new lesson's whole folder is flushed and
 * renamed. Checks leave by throwing, and the entry point turns what is thrown into a rejected or
 * paused upload. The acknowledgement follows the move, since the tablet may then forget the
 * lesson.
 */
#include "core/intake/LessonCompletion.h"

#include "core/intake/IncomingPaths.h"
#include "core/intake/LessonMediaValidation.h"
#include "core/intake/LessonReceiveWorker.h"
#include "core/lesson/LessonFiles.h"
#include "core/lesson/ProjectBundle.h"
#include "core/storage/IntakeHousekeeping.h"
#include "core/storage/MacStorage.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"

#include <cerrno>
#include <sys/stat.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// Thrown by a check that rejects the upload with a sentence of its own.
struct Rejection {
    std::string reason;
};

std::string typeDescription(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return "regular file";
    if (S_ISDIR(st.st_mode))
        return "folder";
    if (S_ISLNK(st.st_mode))
        return "symbolic link";
    return "special file";
}

// The size is compared first because substr would throw on an offset wrapped below zero.
bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The staged lesson document. Staged folders cannot hold recording files (no dot paths are
// taken), so "project.json" is read directly and its decoding error keeps its path.
Project loadStagedProject(const fs::path& folder)
{
    std::error_code ec;
    if (fs::exists(folder / ".recording", ec) || fs::exists(folder / ".recording-snapshot.json", ec))
        return ProjectBundle(folder).loadProject();
    return decodeProject(readWholeFile(folder / "project.json"));
}

} // namespace

// Works depth first, so a folder's own entries are flushed after what lies below it. Links are not
// followed, and neither links nor special files are flushed. A listing that fails throws, which
// keeps a half-flushed tree from being committed.
void syncTree(const fs::path& folder)
{
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (fs::is_directory(status))
            syncTree(it->path());
        else if (fs::is_regular_file(status))
            ProjectBundle::syncFile(it->path());
    }
    if (ec)
        throw FileError("Cannot list", folder, ec.value());
    fsyncFolder(folder);
}

// Holds references into the worker, so it must not outlive it.
LessonCompletion::LessonCompletion(LessonReceiveWorker& worker)
    : m_worker(worker)
    , m_state(worker.m_state)
{ }

void LessonCompletion::complete(const LessonCompletePayload& p)
{
    if (!m_worker.refreshStorage())
        return;
    // A lessonComplete that comes again after the lesson has landed is only acknowledged once
    // more; no file is touched and no arrival is published.
    if (m_worker.isInLibrary(p.lessonID)) {
        m_worker.acknowledge(p.lessonID);
        return;
    }
    const fs::path staging = m_worker.stagingURL(p.lessonID);
    // Rejection does not derive from std::exception and carries its sentence ready made.
    // Everything else goes on as an exception_ptr, for completionFailed to sort by type.
    try {
        checkAndFinish(p, staging);
    } catch (const Rejection& r) {
        m_worker.rejectIncoming(staging, r.reason);
    } catch (...) {
        completionFailed(p.lessonID, staging, std::current_exception());
    }
}

void LessonCompletion::checkAndFinish(const LessonCompletePayload& p, const fs::path& s)
{
    const Uuid& id = p.lessonID;
    MacStoragePaths::requireDriveConnected(s, "Lesson", m_worker.m_defaults, m_worker.m_table);
    std::int64_t total = 0;
    for (const auto& f : p.files) {
        // Compared with what is left of the limit instead of added first, so huge sizes cannot
        // overflow the sum: with 10 bytes left, a file of 10 passes and one of 11 is rejected.
        if (f.bytes < 0 || f.bytes > maxLessonBytes - total)
            throw Rejection { "Lesson exceeds 64 GB or has an invalid size." };
        total += f.bytes;
    }
    if (const auto problem = m_worker.freeSpaceProblem(0, s)) {
        m_worker.pauseUpload(id, *problem);
        return;
    }
    // In a repair `s` is the bundle in the library, not a staging folder, so the steps below must
    // not remove files of it that were not resent.
    const bool repairing = m_state.repairs.contains(id);
    for (const auto& f : p.files) {
        if (!isSafeIncomingPath(f.path))
            throw Rejection { "Unsafe manifest path." };
        const auto target = m_worker.chunkTarget(id, f.path);
        // A repair keeps the bundle's own files; the desktop may have changed its JSON (title, looks).
        const fs::path file = target ? *target : s / f.path;
        // lstat describes a symbolic link itself, so a link fails the regular-file test even when
        // its target has the right size.
        struct stat st { };
        if (::lstat(file.c_str(), &st) != 0)
            throw FileError("Cannot read", file, errno);
        // Waives the size only: a kept document must still exist and be a regular file.
        const bool keptDocument = repairing && !target && endsWith(f.path, ".json");
        if (S_ISREG(st.st_mode) && (keptDocument || st.st_size == f.bytes))
            continue;
        throw Rejection { "Manifest " + f.path + ": expected " + std::to_string(f.bytes) + " bytes, received "
            + std::to_string(static_cast<long long>(st.st_size)) + ", type " + typeDescription(st) + "." };
    }
    const Project project = loadStagedProject(s);
    // The ID must match because the library is searched by it. The path check has to come before
    // validation opens media files, and before a failed one is removed by its path.
    if (project.id != id || !projectMediaPathsAreSafe(project))
        throw Rejection { "Unsafe project media path or mismatched lesson ID." };

    // Lets validation read the resent copy where one has arrived and the bundle's own file
    // elsewhere, so a repair is judged as it will look once finished.
    std::map<std::string, fs::path> replacements;
    if (const auto asked = m_state.repairPaths.find(id); repairing && asked != m_state.repairPaths.end()) {
        for (const auto& path : asked->second) {
            std::error_code ec;
            if (const auto side = m_worker.sideFolder(s) / path; fs::exists(side, ec))
                replacements[path] = side;
        }
    }
    const auto failure = LessonMediaValidation::validate(project, s, replacements);

    // Decoding media takes time in which the storage may change. If this lesson's folder is no
    // longer `s`, the verdict belongs to a stale place and is dropped.
    if (!m_worker.refreshStorage() || m_worker.stagingURL(id) != s)
        return;
    if (failure) {
        m_worker.note(
            "Incomplete lesson media path=" + (s / failure->path).string() + " reason=" + failure->reason,
            true);
        // The broken file goes and the tablet is told that 0 bytes of it are held, so it is sent
        // again from the start; the other staged files stay.
        if (!repairing) {
            std::error_code ec;
            fs::remove(s / failure->path, ec);
            m_worker.m_events.sendResumeInfo(
                LessonResumeInfoPayload { id, false, { { failure->path, 0 } }, std::nullopt });
        } else {
            // Only the resent copy is deleted. The bundle's own file stays until a good
            // replacement can be renamed over it.
            if (const auto replaced = replacements.find(failure->path); replaced != replacements.end()) {
                std::error_code ec;
                fs::remove(replaced->second, ec);
            }
            m_worker.requestMediaResend(s, failure->path, true);
        }
        return;
    }
    if (repairing)
        finishRepair(id, s);
    else
        finishNewLesson(p, s);
}

// Both finishing paths ask this right before their first change to the disk. On true the upload is
// already paused, and the caller just returns with its files as they were.
bool LessonCompletion::commitRefused(const Uuid& id)
{
    // The quiesce flag first, then the storage's own flag read afresh (never the refresh's
    // cached one): a move that began after both answered waits for this commit to end.
    if (!m_worker.m_quiesced.load() && !m_worker.m_readMoving())
        return false;
    m_worker.pauseUpload(id, std::string(MacStorage::movingText));
    return true;
}

void LessonCompletion::finishRepair(const Uuid& id, const fs::path& bundle)
{
    if (commitRefused(id))
        return;
    const fs::path side = m_worker.sideFolder(bundle);
    if (const auto asked = m_state.repairPaths.find(id); asked != m_state.repairPaths.end()) {
        for (const auto& path : asked->second) {
            const fs::path from = side / path;
            std::error_code ec;
            // Nothing here means the file was not resent, or that an earlier attempt already moved
            // it; skipping it lets an interrupted repair be run again.
            if (!fs::is_regular_file(fs::symlink_status(from, ec)))
                continue;
            // Durable first, then one rename replaces the broken file: a reader sees the old or
            // the new file, never a half-written one.
            ProjectBundle::syncFile(from);
            const fs::path to = bundle / path;
            fs::create_directories(to.parent_path());
            fs::rename(from, to);
            fsyncFolder(to.parent_path());
        }
    }
    // The marker goes after every rename, so an interruption before this point leaves it in the
    // bundle.
    std::error_code ec;
    fs::remove_all(side, ec);
    fs::remove(bundle / std::string(LessonReceiveWorker::markerName), ec);
    fsyncFolder(bundle);
    m_state.repairs.erase(id);
    m_state.repairPaths.erase(id);
    m_state.resetPaths.erase(id);
    m_state.notifiedRepairs.erase(id);
    // A set that is absent stays absent, as one made here would hold this single ID and not the
    // library's.
    if (m_state.knownLibraryIDs)
        m_state.knownLibraryIDs->insert(id);
    m_worker.acknowledge(id);
    m_worker.publishReceiveComplete(id, bundle);
}

void LessonCompletion::finishNewLesson(const LessonCompletePayload& p, const fs::path& s)
{
    const Uuid& id = p.lessonID;
    const auto name = lessonFolderName(p.lessonName);
    if (!name)
        throw Rejection { "Unsafe lesson name." };
    if (commitRefused(id))
        return;
    const fs::path lessons = m_worker.lessonsFolder();
    // Made before the flush and the move, so that the folder's entry is covered by both.
    fs::create_directories(s / "cache");
    // Every byte and every folder entry is on disk before the lesson shows in the library, and
    // the move is on disk before the tablet hears that it may forget the lesson.
    syncTree(s);
    // With "Waves" taken, the rounds try "Waves.glyphory", "Waves (iPad).glyphory", then "Waves
    // (iPad 2).glyphory".
    for (int k = 0; k < ProjectBundle::maxNameAttempts; ++k) {
        const fs::path destination = lessons / lessonFolderCandidate(*name, k);
        std::error_code ec;
        // The status of the name itself is asked, so a link that points nowhere also counts as
        // taken.
        if (fs::exists(fs::symlink_status(destination, ec))) {
            try {
                // The same ID under this name means the lesson has already landed, for instance by
                // a move that was cut off before its acknowledgement. The staged copy is then
                // surplus.
                if (ProjectBundle(destination).loadProject().id == id) {
                    if (m_state.knownLibraryIDs)
                        m_state.knownLibraryIDs->insert(id);
                    fs::remove_all(s, ec);
                    m_worker.acknowledge(id);
                    m_worker.publishReceiveComplete(id, destination);
                    return;
                }
            } catch (const std::exception&) { }
            // Another lesson, or a folder whose document cannot be loaded, keeps its name.
            continue;
        }
        if (!moveFolderNoReplace(s, destination))
            continue; // taken meanwhile: try the next name
        // A rename changes two folders: the library gains an entry and the staging parent loses
        // one, so both are flushed.
        fsyncFolder(lessons);
        fsyncFolder(s.parent_path());
        if (m_state.knownLibraryIDs)
            m_state.knownLibraryIDs->insert(id);
        m_worker.acknowledge(id);
        m_worker.publishReceiveComplete(id, destination);
        return;
    }
    throw ProjectBundleError::noFreeName(lessons / (*name + std::string(ProjectBundle::extension)));
}

// Sorts a failure into three ends. With the storage changed or the drive gone it says nothing
// about the upload itself, so nothing is answered; lack of space pauses; the rest rejects with a
// reason.
void LessonCompletion::completionFailed(const Uuid& id, const fs::path& s, const std::exception_ptr& error)
{
    if (!m_worker.refreshStorage() || m_worker.stagingURL(id) != s
        || !MacStoragePaths::isDriveConnected(s, m_worker.m_defaults, m_worker.m_table))
        return;
    if (isOutOfSpace(error)) {
        m_worker.pauseUpload(id, m_worker.notEnoughSpace(s));
        return;
    }
    std::string reason;
    try {
        std::rethrow_exception(error);
    } catch (const json::JsonError& e) {
        // An error at the document's root has an empty path and is shown as "$".
        reason = "project.json " + (e.path().empty() ? std::string("$") : e.path()) + ": " + e.message();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "The lesson could not be received.";
    }
    m_worker.rejectIncoming(s, reason);
}

} // namespace glyphory
