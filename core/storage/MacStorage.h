#pragma once
// The observable storage state: where lessons and exported videos live, whether the lessons
// drive is mounted, and whether (and how far) a move of the whole library runs.
//
// Main thread only (the desktop's services build the one instance there). Every property
// notifies only when its value really changes. `lessons` and `exports` are the folders as last
// resolved: they change through setExportsFolder and the lesson move, not by re-reading the
// settings; code that needs the configured folders at this moment asks MacStoragePaths.

#include "core/storage/MacStoragePaths.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

class MacStorage final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lessons READ lessonsText NOTIFY lessonsChanged)
    Q_PROPERTY(QString exports READ exportsText NOTIFY exportsChanged)
    Q_PROPERTY(bool lessonDriveConnected READ lessonDriveConnected NOTIFY lessonDriveConnectedChanged)
    Q_PROPERTY(bool isMoving READ isMoving NOTIFY isMovingChanged)
    Q_PROPERTY(qint64 completed READ completed NOTIFY completedChanged)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(qint64 movedBytes READ movedBytes NOTIFY movedBytesChanged)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY totalBytesChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(QString message READ messageText NOTIFY messageChanged)

public:
    // The moving refusal every writer of lessons or exports gives, word for word.
    static constexpr std::string_view movingText
        = "Lessons are moving. Recording, sync and exports will resume when the move finishes.";

    // Reads the folders and the drive state once; creates, scans and resumes nothing.
    MacStorage(Defaults& defaults, const MountTable& table, QObject* parent = nullptr);

    const std::filesystem::path& lessons() const { return m_lessons; }
    const std::filesystem::path& exports() const { return m_exports; }
    bool lessonDriveConnected() const { return m_lessonDriveConnected; }
    bool isMoving() const { return m_isMoving; }
    std::int64_t completed() const { return m_completed; }
    std::int64_t total() const { return m_total; }
    std::int64_t movedBytes() const { return m_movedBytes; }
    std::int64_t totalBytes() const { return m_totalBytes; }
    const std::optional<std::string>& error() const { return m_error; }
    const std::optional<std::string>& message() const { return m_message; }

    Defaults& defaults() const { return m_defaults; }
    const MountTable& mountTable() const { return m_table; }

    QString lessonsText() const { return QString::fromStdString(m_lessons.string()); }
    QString exportsText() const { return QString::fromStdString(m_exports.string()); }
    QString errorText() const { return QString::fromStdString(m_error.value_or(std::string())); }
    QString messageText() const { return QString::fromStdString(m_message.value_or(std::string())); }

    // Tests the lessons drive again; on a change stores it and asks for one library rescan.
    // The main window calls it every 2 s while shown, the move at each of its endings.
    Q_INVOKABLE void refresh();
    // Why lessons cannot be written now (the moving text first, then the missing drive), or
    // none. Changes no property.
    std::optional<std::string> requireLessonsAvailable() const;
    // Makes a folder the user chose the exports folder (records its anchor, stores its path as
    // given) and clears `error`. Ignored while a move runs. Creates and checks nothing.
    void setExportsFolder(const std::filesystem::path& folder);

    // For the lesson move only: its state and results.
    void setLessons(const std::filesystem::path& folder);
    void setExports(const std::filesystem::path& folder);
    void setMoving(bool moving);
    void setProgress(
        std::int64_t completed, std::int64_t total, std::int64_t movedBytes, std::int64_t totalBytes);
    void setError(const std::optional<std::string>& error);
    void setMessage(const std::optional<std::string>& message);

Q_SIGNALS:
    void lessonsChanged();
    void exportsChanged();
    void lessonDriveConnectedChanged();
    void isMovingChanged();
    void completedChanged();
    void totalChanged();
    void movedBytesChanged();
    void totalBytesChanged();
    void errorChanged();
    void messageChanged();
    // The lessons drive came or went: the lesson library should look again.
    void libraryScanRequested();

private:
    Defaults& m_defaults;
    const MountTable& m_table;
    std::filesystem::path m_lessons;
    std::filesystem::path m_exports;
    bool m_lessonDriveConnected = false;
    bool m_isMoving = false;
    std::int64_t m_completed = 0;
    std::int64_t m_total = 0;
    std::int64_t m_movedBytes = 0;
    std::int64_t m_totalBytes = 0;
    std::optional<std::string> m_error;
    std::optional<std::string> m_message;
};

// Reads `isMoving` on the storage object's thread: directly when called there, otherwise by
// waiting for that thread to answer (the caller must not be something that thread waits for).
bool isMovingOnStorageThread(MacStorage& storage);

} // namespace glyphory
