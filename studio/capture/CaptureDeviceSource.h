#pragma once
// The machine's microphones and cameras as the device list sees them: QMediaDevices in the
// product, a list the test controls in tests. Main thread.

#include <QObject>

#include <optional>
#include <string>
#include <vector>

class QMediaDevices;

namespace glyphory {

struct CaptureDevice {
    std::string id; // what the recorders are given to choose it
    std::string name; // what a picker shows
    bool operator==(const CaptureDevice&) const = default;
};

class CaptureDeviceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::vector<CaptureDevice> microphones() const = 0;
    virtual std::vector<CaptureDevice> cameras() const = 0;
    // The system's default input of each kind, or none.
    virtual std::optional<CaptureDevice> defaultMicrophone() const = 0;
    virtual std::optional<CaptureDevice> defaultCamera() const = 0;

Q_SIGNALS:
    // A device of that kind was connected or disconnected.
    void microphonesChanged();
    void camerasChanged();
};

// Qt 6.4's sound-server backend updates its input list without announcing it, so the lists
// are also compared once a second and a difference is announced as a change.
class QtCaptureDeviceSource final : public CaptureDeviceSource {
    Q_OBJECT
public:
    explicit QtCaptureDeviceSource(QObject* parent = nullptr);
    ~QtCaptureDeviceSource() override;

    std::vector<CaptureDevice> microphones() const override;
    std::vector<CaptureDevice> cameras() const override;
    std::optional<CaptureDevice> defaultMicrophone() const override;
    std::optional<CaptureDevice> defaultCamera() const override;

private:
    void look();

    QMediaDevices* m_devices;
    std::vector<CaptureDevice> m_seenMicrophones;
    std::vector<CaptureDevice> m_seenCameras;
};

} // namespace glyphory
