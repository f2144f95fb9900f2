#include "core/storage/StorageGuard.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace glyphory {

namespace {

// The drive test reads the mount table and may wait on a slow disk: off the main thread. The
// sentence comes back as a value (a QFuture would wrap a foreign exception). Built outside the
// coroutine: g++ 12 destroys captured temporaries of a co_await expression twice.
QFuture<std::optional<std::string>> checkDrives(const MacStorage& storage, bool includingExports)
{
    return QtConcurrent::run(
        [lessons = storage.lessons(), exports = storage.exports(), defaults = &storage.defaults(),
            table = &storage.mountTable(), includingExports]() -> std::optional<std::string> {
            try {
                MacStoragePaths::requireDriveConnected(lessons, "Lesson", *defaults, *table);
                if (includingExports)
                    MacStoragePaths::requireDriveConnected(exports, "Export", *defaults, *table);
            } catch (const StorageError& e) {
                return std::string(e.what());
            }
            return std::nullopt;
        });
}

} // namespace

QCoro::Task<void> requireStorageAvailable(MacStorage& storage, bool includingExports)
{
    if (storage.isMoving())
        throw StorageError(std::string(MacStorage::movingText));
    QFuture<std::optional<std::string>> drives = checkDrives(storage, includingExports);
    std::optional<std::string> refusal = co_await drives;
    if (refusal)
        throw StorageError(*refusal);
}

} // namespace glyphory
