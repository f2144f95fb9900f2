/*
 * Lists the microphones and cameras that Qt Multimedia knows and says when either list changes.
 * The lists are read afresh from Qt on each call; the stored copies serve only for comparison.
 * Changes reach listeners by two paths: Qt's own signals are passed straight on, and a timer on
 * this object's thread compares the current lists with the last ones seen.
 */
#include "studio/capture/CaptureDeviceSource.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QTimer>

namespace glyphory {

namespace {
template<class Device> CaptureDevice toDevice(const Device& d)
{
    return { d.id().toStdString(), d.description().toStdString() };
}
} // namespace

QtCaptureDeviceSource::QtCaptureDeviceSource(QObject* parent)
    : CaptureDeviceSource(parent)
    , m_devices(new QMediaDevices(this))
{
    connect(m_devices, &QMediaDevices::audioInputsChanged, this, &CaptureDeviceSource::microphonesChanged);
    connect(m_devices, &QMediaDevices::videoInputsChanged, this, &CaptureDeviceSource::camerasChanged);
    // Filled before the timer starts, so the first look() announces only what has changed since
    // construction.
    m_seenMicrophones = microphones();
    m_seenCameras = cameras();
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &QtCaptureDeviceSource::look);
    poll->start(1000);
}

void QtCaptureDeviceSource::look()
{
    auto mics = microphones();
    if (mics != m_seenMicrophones) {
        // Stored before the signal goes out, so a listener that runs an event loop cannot make
        // look() announce the same difference again.
        m_seenMicrophones = std::move(mics);
        Q_EMIT microphonesChanged();
    }
    auto cams = cameras();
    if (cams != m_seenCameras) {
        m_seenCameras = std::move(cams);
        Q_EMIT camerasChanged();
    }
}

QtCaptureDeviceSource::~QtCaptureDeviceSource() = default;

std::vector<CaptureDevice> QtCaptureDeviceSource::microphones() const
{
    std::vector<CaptureDevice> out;
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        out.push_back(toDevice(d));
    return out;
}

std::vector<CaptureDevice> QtCaptureDeviceSource::cameras() const
{
    std::vector<CaptureDevice> out;
    for (const QCameraDevice& d : QMediaDevices::videoInputs())
        out.push_back(toDevice(d));
    return out;
}

std::optional<CaptureDevice> QtCaptureDeviceSource::defaultMicrophone() const
{
    // Qt hands back a null device when there is no input; callers get an empty optional instead.
    const QAudioDevice d = QMediaDevices::defaultAudioInput();
    if (d.isNull())
        return std::nullopt;
    return toDevice(d);
}

std::optional<CaptureDevice> QtCaptureDeviceSource::defaultCamera() const
{
    const QCameraDevice d = QMediaDevices::defaultVideoInput();
    if (d.isNull())
        return std::nullopt;
    return toDevice(d);
}

} // namespace glyphory
