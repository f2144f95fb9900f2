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

AbandonedRecordingRecovery& sharedAbandonedRecordingRecovery()
{
    // Never destroyed: a pass may still run while the process shuts down.
    static auto* instance
        = new AbandonedRecordingRecovery([] { return MacStoragePaths::lessonsFolder(Defaults::standard()); });
    return *instance;
}

void recoverAbandonedRecordings(const std::optional<fs::path>& excluding)
{
    sharedAbandonedRecordingRecovery().recoverAbandoned(excluding);
}

void setLiveRecording(const ProjectBundle& bundle, bool live)
{
    sharedAbandonedRecordingRecovery().setLive(bundle.url(), live);
}

} // namespace glyphory
