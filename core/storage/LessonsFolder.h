#pragma once
// The lesson operations that need to know where the user's lessons folder is: a new lesson made
// there (after its drive check), and the one abandoned-recording recovery of the run over it. The
// lesson classes themselves take the folder as a parameter and never read the settings.
//
// Any thread.
#include "core/lesson/ProjectBundle.h"
#include "core/recording/AbandonedRecordingRecovery.h"
#include "core/storage/MountTable.h"
#include "core/support/Defaults.h"

#include <filesystem>
#include <optional>

namespace glyphory {

// A new lesson in the lessons folder, named after the current time. Fails with the drive check's
// StorageError ("Lesson drive not connected: …") before anything is made.
ProjectBundle createNewLesson(const Defaults& defaults, const MountTable& table);

// The one recovery instance of the run, over the lessons folder of the user's settings.
AbandonedRecordingRecovery& sharedAbandonedRecordingRecovery();

// The bundle operations that lead to the one instance.
void recoverAbandonedRecordings(const std::optional<std::filesystem::path>& excluding = std::nullopt);
void setLiveRecording(const ProjectBundle& bundle, bool live);

} // namespace glyphory
