#pragma once
// The application's stored settings: one typed wrapper over QSettings (organisation and
// application "app.glyphory.studio"), so every key has one spelling and one type.
//
// Any thread may call; each call takes the wrapper's own lock. A read looks at the settings file
// again only when the file changed on disk since (so a change made by another process is seen by
// the next read, without reparsing the file on every read). Every write is flushed at once and
// told through `changed` (from the writing thread) when the value really changed.
// Tests point an instance at a temporary INI file instead of the user's settings.

#include "core/support/Base64.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace glyphory {

class Defaults final : public QObject {
    Q_OBJECT

public:
    // The user's settings of this application.
    Defaults();
    // Settings kept in the INI file `file` (made on the first write).
    explicit Defaults(const std::filesystem::path& file);
    ~Defaults();

    // The one instance over the user's settings, made on first use and kept for the run.
    static Defaults& standard();

    // "macLessonsFolder": the lessons folder the user chose (a file-system path), or none.
    std::optional<std::string> macLessonsFolder() const;
    void setMacLessonsFolder(const std::optional<std::string>& path);

    // "macExportsFolder": the exports folder the user chose, or none.
    std::optional<std::string> macExportsFolder() const;
    void setMacExportsFolder(const std::optional<std::string>& path);
    // "macLessonMigrationDestination": where a lesson move that has not finished is going, or none.
    std::optional<std::string> macLessonMigrationDestination() const;
    void setMacLessonMigrationDestination(const std::optional<std::string>& path);

    // "macFolderBookmarks": what was recorded about each folder the user chose, keyed by the
    // folder's path. A store holding any value that is not binary data reads as empty.
    std::map<std::string, Bytes> macFolderBookmarks() const;
    void setMacFolderBookmarks(const std::map<std::string, Bytes>& bookmarks);

    // "pairingCode": the six-digit code a tablet pairs with (the export service draws it), or none.
    std::optional<std::string> pairingCode() const;
    void setPairingCode(const std::optional<std::string>& code);
    // "link.mode": which transports may carry the link ("auto", "wifiOnly", "usbOnly"), as stored.
    std::optional<std::string> linkMode() const;
    void setLinkMode(const std::string& mode);
    // "link.allowKeylessHello": whether a tablet may join without an identity key, its code and
    // every later message then travelling in clear. Off unless the user turned it on.
    bool allowKeylessHello() const;
    void setAllowKeylessHello(bool allow);

    // "macMicID" / "macCameraID": the chosen microphone's and camera's device id, or none (the
    // key is removed).
    std::optional<std::string> macMicID() const;
    void setMacMicID(const std::optional<std::string>& id);
    std::optional<std::string> macCameraID() const;
    void setMacCameraID(const std::optional<std::string>& id);

    // The live session's render settings: "exportOutputHeight" (an integer), "exportFast" and
    // "exportRemovePenTaps" (booleans). A stored value that is not of the key's type reads as
    // none (an INI file keeps them as text: a whole number, "true" or "false").
    std::optional<std::int64_t> exportOutputHeight() const;
    void setExportOutputHeight(std::int64_t height);
    std::optional<bool> exportFast() const;
    void setExportFast(bool fast);
    std::optional<bool> exportRemovePenTaps() const;
    void setExportRemovePenTaps(bool remove);
    // "exportOrientation": written "landscape" at every launch of the application.
    std::optional<std::string> exportOrientation() const;
    void setExportOrientation(const std::string& orientation);

    // "export.calibration." + suffix: a learned export speed (see ExportCalibration). A value
    // that is missing or is not a number reads as none; range checks are the caller's.
    std::optional<double> exportCalibration(const std::string& suffix) const;
    void setExportCalibration(const std::string& suffix, double value);

    // "loginItemDefaultsInitialized": whether the first launch has applied the open-at-login
    // default; set once, never cleared.
    bool loginItemDefaultsInitialized() const;
    void setLoginItemDefaultsInitialized(bool initialized);

Q_SIGNALS:
    // A key's stored value changed through this object (its spelling, as above).
    void changed(const QString& key);

private:
    std::optional<std::string> stringValue(const QString& key) const;
    std::optional<bool> boolValue(const QString& key) const;
    void setStringValue(const QString& key, const std::optional<std::string>& value);
    // The stored value, after looking at the file again if it changed on disk.
    QVariant read(const QString& key) const;
    // Stores (or with an invalid value removes) and flushes; tells `changed` when it changed.
    void write(const QString& key, const QVariant& value);
    // Under m_mutex: syncs when the file's size or modification time moved.
    void syncIfChangedOnDisk() const;
    void rememberFileStamp() const;

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings; // guarded by m_mutex
    mutable std::int64_t m_fileSize = -1; // guarded by m_mutex: the file as last synced
    mutable std::int64_t m_fileTime = -1; // guarded by m_mutex (nanoseconds)
    mutable std::uint64_t m_fileInode = 0; // guarded by m_mutex: a rewrite replaces the file
};

} // namespace glyphory
