#include "core/storage/LessonMigration.h"

#include "core/lesson/ProjectBundle.h"
#include "core/storage/MacStoragePaths.h"
#include "core/storage/MigrationCopy.h"
#include "core/support/AtomicFile.h"
#include "core/support/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// Names in a folder, in name order; hidden ones only when asked. Throws FileError.
std::vector<fs::path> listFolder(const fs::path& folder, bool includingHidden)
{
    std::vector<fs::path> out;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (includingHidden || name.empty() || name[0] != '.')
            out.push_back(it->path());
    }
    if (error)
        throw FileError("Cannot list", folder, error.value());
    std::sort(out.begin(), out.end());
    return out;
}

bool isLessonBundle(const fs::path& path)
{
    return path.extension() == ProjectBundle::extension;
}

bool itemExists(const fs::path& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

std::string megabytes(std::int64_t bytes)
{
    const double mb = static_cast<double>(bytes) / 1e6;
    char text[32];
    std::snprintf(text, sizeof text, mb < 10 ? "%.1f" : "%.0f", mb);
    return text;
}

} // namespace

std::string migrationProgressText(const MigrationProgress& p)
{
    return std::to_string(p.completed) + " of " + std::to_string(p.total) + " \u00b7 "
        + megabytes(p.movedBytes) + " MB of " + megabytes(p.totalBytes) + " MB";
}

std::int64_t LessonMigration::directorySize(const fs::path& item)
{
    struct stat st { };
    if (::lstat(item.c_str(), &st) != 0)
        throw FileError("Cannot read", item, errno);
    if (S_ISLNK(st.st_mode))
        throw StorageError("Cannot migrate symbolic links: " + item.string());
    if (S_ISREG(st.st_mode))
        return st.st_size;
    if (!S_ISDIR(st.st_mode))
        throw StorageError("Unsupported file: " + item.string());
    std::int64_t total = 0;
    for (const fs::path& entry : listFolder(item, true))
        total += directorySize(entry);
    return total;
}

std::vector<MigrationPlanEntry> LessonMigration::plan(const fs::path& oldRoot, const fs::path& newRoot,
    const std::optional<std::string>& exportsSubpath, std::int64_t& skipped)
{
    std::error_code error;
    fs::create_directories(newRoot, error);
    if (error)
        throw FileError("Cannot create", newRoot, error.value());
    sweepTemporaries(oldRoot);
    sweepTemporaries(newRoot);
    const std::vector<fs::path> sources
        = itemExists(oldRoot) ? listFolder(oldRoot, false) : std::vector<fs::path>();

    std::set<Uuid> present;
    for (const fs::path& entry : listFolder(newRoot, false)) {
        if (!isLessonBundle(entry))
            continue;
        try {
            present.insert(ProjectBundle(entry).loadProject().id);
        } catch (const std::exception&) { }
    }

    std::vector<MigrationPlanEntry> plan;
    for (const fs::path& source : sources) {
        if (!isLessonBundle(source))
            continue;
        const Uuid id = ProjectBundle(source).loadProject().id;
        if (present.count(id)) {
            ++skipped;
            continue;
        }
        fs::path target = newRoot / source.filename();
        if (itemExists(target)) {
            target = newRoot
                / (source.stem().string() + "-" + id.toString() + std::string(ProjectBundle::extension));
            if (itemExists(target))
                throw StorageError("Destination already exists: " + target.string());
        }
        plan.push_back({ source, target, directorySize(source) });
    }

    if (exportsSubpath) {
        const fs::path sourceExports = oldRoot / *exportsSubpath;
        const fs::path targetExports = newRoot / *exportsSubpath;
        if (itemExists(sourceExports)) {
            sweepTemporaries(sourceExports);
            fs::create_directories(targetExports, error);
            if (error)
                throw FileError("Cannot create", targetExports, error.value());
            sweepTemporaries(targetExports);
            for (const fs::path& item : listFolder(sourceExports, true)) {
                // Our own temporaries (of an earlier move into this folder) are not exports.
                if (item.filename().string().starts_with(temporaryPrefix))
                    continue;
                fs::path target = targetExports / item.filename();
                if (itemExists(target))
                    target = targetExports / (Uuid::random().toString() + "-" + item.filename().string());
                plan.push_back({ item, target, directorySize(item) });
            }
        }
    }
    return plan;
}

namespace {

// Items moved at once: three keep the reading, writing and hashing of a 2 GB library busy on
// eight cores (four measured no faster); with fewer than four cores, one at a time.
std::size_t itemsAtOnce()
{
    return std::thread::hardware_concurrency() >= 4 ? 3 : 1;
}

std::function<void(const fs::path&)>& copyWrittenHook()
{
    static std::function<void(const fs::path&)> hook;
    return hook;
}

} // namespace

void LessonMigration::setCopyWrittenHook(std::function<void(const fs::path& copy)> hook)
{
    copyWrittenHook() = std::move(hook);
}

void LessonMigration::moveEntry(const MigrationPlanEntry& entry, const std::function<void()>& beforeSwitch)
{
    const fs::path temporary
        = entry.target.parent_path() / (std::string(temporaryPrefix) + Uuid::random().toString());
    try {
        const std::vector<ManifestEntry> manifest = copyWithManifest(entry.source, temporary);
        if (copyWrittenHook())
            copyWrittenHook()(temporary);
        std::int64_t copied = 0;
        for (const ManifestEntry& file : manifest)
            copied += file.size;
        if (copied != entry.plannedBytes || directorySize(entry.source) != entry.plannedBytes)
            throw StorageError("Copy verification failed: " + entry.source.string());
        verifyCopy(temporary, manifest, entry.source);
        if (beforeSwitch)
            beforeSwitch();
        moveIntoPlace(temporary, entry.target);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
        throw;
    }
    // The copy is verified and in place: only now does the original go. It is first renamed to a
    // hidden name in one step, so that a removal cut short (a crash, a kill) never leaves a
    // half-removed lesson that the next plan would fail to load; hidden leftovers are swept then.
    const fs::path removing
        = entry.source.parent_path() / (std::string(removedPrefix) + Uuid::random().toString());
    moveIntoPlace(entry.source, removing);
    std::error_code error;
    fs::remove_all(removing, error);
    if (error)
        throw FileError("Cannot remove", entry.source, error.value());
    fsyncFolder(entry.source.parent_path());
}

void LessonMigration::sweepTemporaries(const fs::path& folder)
{
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(temporaryPrefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
}

std::int64_t LessonMigration::migrateBundles(const fs::path& oldRoot, const fs::path& newRoot,
    const std::optional<std::string>& exportsSubpath,
    const std::function<void(const MigrationProgress&)>& progress, const MigrationDrives& drives)
{
    std::int64_t skipped = 0;
    std::vector<MigrationPlanEntry> entries = plan(oldRoot, newRoot, exportsSubpath, skipped);
    MigrationProgress state;
    for (const MigrationPlanEntry& entry : entries)
        state.totalBytes += entry.plannedBytes;
    state.total = static_cast<std::int64_t>(entries.size());
    progress(state);

    // Late arrivals: a lesson committed to the old folder after the plan was made (the intake is
    // quiesced before the move, but one commit may have been under way) is moved in a second
    // pass; lessons already present are not counted twice.
    // A few items move at once, so that one item's read-back and switch overlap the next one's
    // copy and a large file does not leave the other cores idle; each is whole in one place at
    // every moment on its own. The drive test, the settings it reads and the progress are shared:
    // one lock.
    std::mutex shared;
    const auto requireDrive = [&](const fs::path& root) {
        const std::lock_guard lock(shared);
        MacStoragePaths::requireDriveConnected(root, "Lesson", drives.defaults, drives.table);
    };
    for (int pass = 0; pass < 2 && !entries.empty(); ++pass) {
        // Largest first: the last items to start are then the small ones, and the move does not
        // end with one large item copying alone.
        std::stable_sort(
            entries.begin(), entries.end(), [](const MigrationPlanEntry& a, const MigrationPlanEntry& b) {
                return a.plannedBytes > b.plannedBytes;
            });
        runConcurrently(entries.size(), itemsAtOnce(), [&](std::size_t i) {
            const MigrationPlanEntry& entry = entries[i];
            requireDrive(oldRoot);
            requireDrive(newRoot);
            moveEntry(entry, [&] { requireDrive(newRoot); });
            const std::lock_guard lock(shared);
            ++state.completed;
            state.movedBytes += entry.plannedBytes;
            progress(state);
        });
        if (pass == 1)
            break;
        std::int64_t ignored = 0;
        std::vector<MigrationPlanEntry> late = plan(oldRoot, newRoot, std::nullopt, ignored);
        entries = std::move(late);
        for (const MigrationPlanEntry& entry : entries) {
            state.totalBytes += entry.plannedBytes;
            ++state.total;
        }
        if (!entries.empty())
            progress(state);
    }
    return skipped;
}

} // namespace glyphory
