#pragma once
// The copy work of a lesson move: plan every lesson bundle (and, when the exports folder lies
// inside the lessons folder, every exports item), then for each planned item copy it into a
// hidden ".migration-<UUID>" temporary beside its target, verify every byte of the copy against
// the source's SHA-256 manifest, rename it into place without ever replacing, and only then
// remove the original. Lessons whose project id is already in the destination are skipped,
// which is how an interrupted move is finished: choosing the same destination re-plans.
//
// Any thread; touches only the file system, the lessons' project files and the drive test. A few
// items are moved at once. Throws the first failure once the items under way have ended; what is
// on disk then: finished items in the destination under their final names (originals gone), the
// failed item untouched in the old folder (its temporary removed when possible), the rest in the
// old folder. Each lesson is whole in the old or the new place at every moment, also when the
// process is killed.
#include "core/storage/MountTable.h"
#include "core/support/Defaults.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

struct MigrationPlanEntry {
    std::filesystem::path source;
    std::filesystem::path target;
    std::int64_t plannedBytes = 0;
};

struct MigrationProgress {
    std::int64_t completed = 0;
    std::int64_t total = 0;
    std::int64_t movedBytes = 0;
    std::int64_t totalBytes = 0;
    bool operator==(const MigrationProgress&) const = default;
};

// "c of t · x MB of y MB" (decimal megabytes, one decimal below 10 MB, whole above).
std::string migrationProgressText(const MigrationProgress& progress);

struct MigrationDrives {
    const Defaults& defaults;
    const MountTable& table;
};

class LessonMigration {
public:
    static constexpr std::string_view temporaryPrefix = ".migration-";
    // A moved original on its way out (renamed before its removal); any left is removed later.
    static constexpr std::string_view removedPrefix = ".migration-moved-";

    // Size in bytes of a regular file or the sum over a folder's tree (hidden items included).
    // Throws "Cannot migrate symbolic links: <path>", "Unsupported file: <path>" or FileError.
    static std::int64_t directorySize(const std::filesystem::path& item);

    // Plans the move from `oldRoot` to `newRoot` (creating the new root and, when there is an
    // exports subpath and its source exists, the target exports folder). Adds the lessons whose
    // project id is already in the destination to `skipped`.
    static std::vector<MigrationPlanEntry> plan(const std::filesystem::path& oldRoot,
        const std::filesystem::path& newRoot, const std::optional<std::string>& exportsSubpath,
        std::int64_t& skipped);

    // Plans, copies and verifies, switches and removes (see above); answers the number of
    // skipped lessons. After the planned entries, a lesson that reached the old folder late
    // (after the plan was made) is moved in one more pass. `progress` is called after each item,
    // from the thread that moved it, one call at a time.
    static std::int64_t migrateBundles(const std::filesystem::path& oldRoot,
        const std::filesystem::path& newRoot, const std::optional<std::string>& exportsSubpath,
        const std::function<void(const MigrationProgress&)>& progress, const MigrationDrives& drives);

    // Removes what a killed move left in `folder`: copies cut short (".migration-<id>") and
    // originals whose removal was cut short (".migration-moved-<id>"). Only one move runs at a
    // time (the move lock), so any such item met when a move is planned is stale. Never fails.
    static void sweepTemporaries(const std::filesystem::path& folder);

    // One planned entry: copy, verify, `beforeSwitch` (the drive test), switch, remove the original.
    static void moveEntry(const MigrationPlanEntry& entry, const std::function<void()>& beforeSwitch = {});

    // Called on the copying thread with each written copy (its temporary folder) before it is
    // verified, so a test can stand in for a drive that corrupts what it was given without racing
    // the copy; items copied at once call it from their own threads. Set only while no move runs;
    // empty clears it.
    static void setCopyWrittenHook(std::function<void(const std::filesystem::path& copy)> hook);
};

} // namespace glyphory
