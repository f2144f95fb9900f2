#pragma once
// The machine's microphones and cameras and the user's choice of one of each, kept in the
// settings ("macMicID", "macCameraID"). When a chosen device disappears the choice moves to
// the system's default input of its kind (this desktop has no "built-in" device to fall back
// to), or to none without one, and the matching disconnect callback runs.
//
// Main thread. The lists stay empty until the first refresh; the choices are the stored ones
// from construction on.

#include "studio/capture/CaptureAuthorization.h"
#include "studio/capture/CaptureDeviceSource.h"

#include "core/support/Defaults.h"

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class CaptureDevices final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList microphones READ microphoneList NOTIFY microphonesChanged)
    Q_PROPERTY(QVariantList cameras READ cameraList NOTIFY camerasChanged)
    Q_PROPERTY(
        QString selectedMicID READ selectedMicText WRITE setSelectedMicText NOTIFY selectedMicIDChanged)
    Q_PROPERTY(QString selectedCameraID READ selectedCameraText WRITE setSelectedCameraText NOTIFY
            selectedCameraIDChanged)

public:
    CaptureDevices(CaptureDeviceSource& source, const CaptureAuthorization& authorization, Defaults& defaults,
        QObject* parent = nullptr);

    const std::vector<CaptureDevice>& microphones() const { return m_microphones; }
    const std::vector<CaptureDevice>& cameras() const { return m_cameras; }
    const std::optional<std::string>& selectedMicID() const { return m_selectedMicID; }
    const std::optional<std::string>& selectedCameraID() const { return m_selectedCameraID; }
    // Every assignment writes the setting, changed or not.
    void setSelectedMicID(const std::optional<std::string>& id);
    void setSelectedCameraID(const std::optional<std::string>& id);

    // Rediscovers both lists and repairs the choices; the callbacks run inside, after the new
    // choice is stored.
    Q_INVOKABLE void refresh();
    // While on, every connection or disconnection of a device refreshes.
    void setObserving(bool observing);
    bool isObserving() const { return !m_watches.empty(); }

    std::function<void()> onCameraDisconnected;
    std::function<void()> onMicrophoneDisconnected;

    // Pickers' view: lists of {id, name} maps, and the choices as text ("" for none).
    QVariantList microphoneList() const;
    QVariantList cameraList() const;
    QString selectedMicText() const;
    QString selectedCameraText() const;
    void setSelectedMicText(const QString& id);
    void setSelectedCameraText(const QString& id);

Q_SIGNALS:
    void microphonesChanged();
    void camerasChanged();
    void selectedMicIDChanged();
    void selectedCameraIDChanged();

private:
    CaptureDeviceSource& m_source;
    const CaptureAuthorization& m_authorization;
    Defaults& m_defaults;
    std::vector<CaptureDevice> m_microphones;
    std::vector<CaptureDevice> m_cameras;
    std::optional<std::string> m_selectedMicID;
    std::optional<std::string> m_selectedCameraID;
    std::vector<QMetaObject::Connection> m_watches;
};

} // namespace glyphory
