/*
 * Keeps the lists of microphones and cameras and the user's choice of each in step with the
 * machine. refresh() does the main work: it fetches both lists, announces those that differ, then
 * replaces a choice whose device is gone. Choices set by a picker or by refresh() take the same
 * setters, which store the setting before signalling. The text accessors translate between "no
 * choice" and the empty string for pickers.
 */
#include "studio/capture/CaptureDevices.h"

#include <QVariantMap>

#include <algorithm>

namespace glyphory {

namespace {
bool contains(const std::vector<CaptureDevice>& list, const std::string& id)
{
    return std::any_of(list.begin(), list.end(), [&](const CaptureDevice& d) { return d.id == id; });
}

QVariantList toList(const std::vector<CaptureDevice>& devices)
{
    QVariantList out;
    for (const auto& d : devices)
        out.append(QVariantMap { { QStringLiteral("id"), QString::fromStdString(d.id) },
            { QStringLiteral("name"), QString::fromStdString(d.name) } });
    return out;
}

std::optional<std::string> fromText(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text.toStdString();
}
} // namespace

// Source, authorization and defaults are kept as references and must outlive this object.
CaptureDevices::CaptureDevices(CaptureDeviceSource& source, const CaptureAuthorization& authorization,
    Defaults& defaults, QObject* parent)
    : QObject(parent)
    , m_source(source)
    , m_authorization(authorization)
    , m_defaults(defaults)
    , m_selectedMicID(defaults.macMicID())
    , m_selectedCameraID(defaults.macCameraID())
{ }

void CaptureDevices::setSelectedMicID(const std::optional<std::string>& id)
{
    m_defaults.setMacMicID(id);
    if (id == m_selectedMicID)
        return;
    // Assigned before the signal, so its handlers read the new choice.
    m_selectedMicID = id;
    Q_EMIT selectedMicIDChanged();
}

void CaptureDevices::setSelectedCameraID(const std::optional<std::string>& id)
{
    m_defaults.setMacCameraID(id);
    if (id == m_selectedCameraID)
        return;
    m_selectedCameraID = id;
    Q_EMIT selectedCameraIDChanged();
}

// List signals go out before the choices are repaired, so their handlers can still see a choice
// that is missing from the list.
void CaptureDevices::refresh()
{
    const bool micAllowed
        = m_authorization.status(CaptureKind::microphone) == CaptureAuthorizationStatus::authorized;
    // Without permission the list is emptied, but the stored choice stays: the check below is
    // skipped, since an empty list then says nothing about the device.
    auto microphones = micAllowed ? m_source.microphones() : std::vector<CaptureDevice> {};
    if (microphones != m_microphones) {
        m_microphones = std::move(microphones);
        Q_EMIT microphonesChanged();
    }
    auto cameras = m_source.cameras();
    if (cameras != m_cameras) {
        m_cameras = std::move(cameras);
        Q_EMIT camerasChanged();
    }

    if (micAllowed && m_selectedMicID && !contains(m_microphones, *m_selectedMicID)) {
        const auto fallback = m_source.defaultMicrophone();
        // With "a" chosen, a list of "b" and "c" and default "c", the choice becomes "c". A
        // default missing from the list gives none; otherwise the next refresh would find the
        // choice gone again.
        setSelectedMicID(
            fallback && contains(m_microphones, fallback->id) ? std::optional(fallback->id) : std::nullopt);
        if (onMicrophoneDisconnected)
            onMicrophoneDisconnected();
    }
    if (m_selectedCameraID && !contains(m_cameras, *m_selectedCameraID)) {
        const auto fallback = m_source.defaultCamera();
        setSelectedCameraID(
            fallback && contains(m_cameras, fallback->id) ? std::optional(fallback->id) : std::nullopt);
        if (onCameraDisconnected)
            onCameraDisconnected();
    }
}

void CaptureDevices::setObserving(bool observing)
{
    // The held connections are themselves the on/off state. Connecting twice would run refresh()
    // twice for each change.
    if (observing == isObserving())
        return;
    if (!observing) {
        for (const auto& c : m_watches)
            disconnect(c);
        m_watches.clear();
        return;
    }
    // Either signal refreshes both kinds. Switching on does not refresh by itself, so the lists
    // stay as they are until the first change.
    m_watches.push_back(
        connect(&m_source, &CaptureDeviceSource::microphonesChanged, this, &CaptureDevices::refresh));
    m_watches.push_back(
        connect(&m_source, &CaptureDeviceSource::camerasChanged, this, &CaptureDevices::refresh));
}

QVariantList CaptureDevices::microphoneList() const
{
    return toList(m_microphones);
}

QVariantList CaptureDevices::cameraList() const
{
    return toList(m_cameras);
}

QString CaptureDevices::selectedMicText() const
{
    return m_selectedMicID ? QString::fromStdString(*m_selectedMicID) : QString();
}

QString CaptureDevices::selectedCameraText() const
{
    return m_selectedCameraID ? QString::fromStdString(*m_selectedCameraID) : QString();
}

// An empty text clears the choice.
void CaptureDevices::setSelectedMicText(const QString& id)
{
    setSelectedMicID(fromText(id));
}

void CaptureDevices::setSelectedCameraText(const QString& id)
{
    setSelectedCameraID(fromText(id));
}

} // namespace glyphory
