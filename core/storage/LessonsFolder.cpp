/*
 * Resolves the lessons folder once and uses that path for both steps: a failed drive check throws
 * before the bundle is created.
 */
#include "core/storage/LessonsFolder.h"

#include "core/storage/MacStoragePaths.h"

namespace glyphory {

namespace fs = std::filesystem;

ProjectBundle createNewLesson(const Defaults& defaults, const MountTable& table)
{
    const fs::path folder = MacStoragePaths::lessonsFolder(defaults);
    MacStoragePaths::requireDriveConnected(folder, "Lesson", defaults, table);
    return ProjectBundle::createNew(folder);
}

} // namespace glyphory
