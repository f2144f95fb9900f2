#pragma once
// The guard the exports run before they touch the lessons or exports folder.

#include "core/storage/MacStorage.h"

#include <QCoroTask>

namespace glyphory {

// On the main thread: throws StorageError with MacStorage::movingText while lessons move
// (before any drive is looked at); otherwise checks the drive of `storage.lessons()` (label
// "Lesson") and, when asked, of `storage.exports()` (label "Export") on a pool thread and throws
// the first StorageError on the main thread.
QCoro::Task<void> requireStorageAvailable(MacStorage& storage, bool includingExports);

} // namespace glyphory
