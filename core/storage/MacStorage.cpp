/*
 * Holds the storage state and announces its changes. The setters go through assign, which stores a
 * differing value and then emits its signal; refresh does the same by hand for the drive state,
 * because a change there also asks for a library scan. While m_isMoving is set,
 * requireLessonsAvailable gives the moving text and setExportsFolder does nothing.
 */
#include "core/storage/MacStorage.h"

#include <QMetaObject>
#include <QThread>

#include <atomic>

namespace glyphory {

namespace {

template<typename T, typename Signal> void assign(MacStorage* self, T& field, const T& value, Signal signal)
{
    if (field == value)
        return;
    field = value;
    // Emitted after the store, so a directly connected slot already reads the new value.
    Q_EMIT(self->*signal)();
}

} // namespace

MacStorage::MacStorage(Defaults& defaults, const MountTable& table, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_table(table)
    , m_lessons(MacStoragePaths::lessonsFolder(defaults))
    , m_exports(MacStoragePaths::exportsFolder(defaults))
    , m_lessonDriveConnected(
          MacStoragePaths::isDriveConnected(MacStoragePaths::lessonsFolder(defaults), defaults, table))
{ }

void MacStorage::refresh()
{
    const bool connected = MacStoragePaths::isDriveConnected(m_lessons, m_defaults, m_table);
    if (connected == m_lessonDriveConnected)
        return;
    m_lessonDriveConnected = connected;
    Q_EMIT lessonDriveConnectedChanged();
    Q_EMIT libraryScanRequested();
}

std::optional<std::string> MacStorage::requireLessonsAvailable() const
{
    if (m_isMoving)
        return std::string(movingText);
    // Tests the mount table now instead of trusting m_lessonDriveConnected, which is only as fresh
    // as the last refresh.
    if (!MacStoragePaths::isDriveConnected(m_lessons, m_defaults, m_table))
        return "Lesson drive not connected: " + m_lessons.string();
    return std::nullopt;
}

void MacStorage::setExportsFolder(const std::filesystem::path& folder)
{
    if (m_isMoving)
        return;
    MacStoragePaths::rememberFolder(folder, m_defaults, m_table);
    m_defaults.setMacExportsFolder(folder.string());
    // Read back through the settings just written, so m_exports matches what MacStoragePaths
    // resolves from them.
    setExports(MacStoragePaths::exportsFolder(m_defaults));
    setError(std::nullopt);
}

void MacStorage::setLessons(const std::filesystem::path& folder)
{
    assign(this, m_lessons, folder, &MacStorage::lessonsChanged);
}

void MacStorage::setExports(const std::filesystem::path& folder)
{
    assign(this, m_exports, folder, &MacStorage::exportsChanged);
}

void MacStorage::setMoving(bool moving)
{
    assign(this, m_isMoving, moving, &MacStorage::isMovingChanged);
}

void MacStorage::setProgress(
    std::int64_t completed, std::int64_t total, std::int64_t movedBytes, std::int64_t totalBytes)
{
    // Each counter notifies by itself: going from 0 of 0 to 1 of 5, a direct slot on
    // completedChanged sees 1 of 0 until the next line runs.
    assign(this, m_completed, completed, &MacStorage::completedChanged);
    assign(this, m_total, total, &MacStorage::totalChanged);
    assign(this, m_movedBytes, movedBytes, &MacStorage::movedBytesChanged);
    assign(this, m_totalBytes, totalBytes, &MacStorage::totalBytesChanged);
}

void MacStorage::setError(const std::optional<std::string>& error)
{
    assign(this, m_error, error, &MacStorage::errorChanged);
}

void MacStorage::setMessage(const std::optional<std::string>& message)
{
    assign(this, m_message, message, &MacStorage::messageChanged);
}

bool isMovingOnStorageThread(MacStorage& storage)
{
    // A blocking queued call to the caller's own thread would deadlock, hence the direct read.
    if (QThread::currentThread() == storage.thread())
        return storage.isMoving();
    // Atomic although the blocking call orders it: the hand-over happens inside Qt, where a
    // race checker cannot see it.
    std::atomic<bool> moving { false };
    // Capturing the local by reference holds because this call returns only after the lambda has
    // run.
    QMetaObject::invokeMethod(
        &storage, [&] { moving = storage.isMoving(); }, Qt::BlockingQueuedConnection);
    return moving.load();
}

} // namespace glyphory
