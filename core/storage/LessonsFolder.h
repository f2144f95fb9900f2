#pragma once
// A new lesson made in the lessons folder the settings name, after its drive check. The lesson
// classes themselves take the folder as a parameter and never read the settings.
//
// Any thread.
#include "core/lesson/ProjectBundle.h"
#include "core/storage/MountTable.h"
#include "core/support/Defaults.h"

#include <filesystem>

namespace glyphory {

// A new lesson in the lessons folder, named after the current time. Fails with the drive check's
// StorageError ("Lesson drive not connected: …") before anything is made.
ProjectBundle createNewLesson(const Defaults& defaults, const MountTable& table);

} // namespace glyphory
