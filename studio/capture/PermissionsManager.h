#pragma once
// The app's view of the desktop's privacy permissions: three states read without asking
// anyone, and the capture access request run before a recording, which tells the tablet each
// step (so its user knows to look at the desktop).
//
// Main thread.

#include "studio/capture/CaptureAuthorization.h"

#include "core/wire/ExportControlPayloads.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace glyphory {

class PermissionsManager final : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status microphone READ microphone NOTIFY microphoneChanged)
    Q_PROPERTY(Status screenRecording READ screenRecording NOTIFY screenRecordingChanged)
    Q_PROPERTY(Status accessibility READ accessibility NOTIFY accessibilityChanged)
    Q_PROPERTY(Status inputMonitoring READ inputMonitoring NOTIFY inputMonitoringChanged)

public:
    enum class Status { granted, denied, notDetermined };
    Q_ENUM(Status)

    explicit PermissionsManager(const CaptureAuthorization& authorization, QObject* parent = nullptr);

    // Re-reads screen recording, accessibility and input monitoring; never asks; never fails.
    void refresh();

    // Makes sure the microphone, and then the camera when `includeCamera`, have been decided,
    // asking where the system has not been told yet; reports every step to `onNotice`
    // synchronously, in order, on the main thread. Never throws.
    static QCoro::Task<void> requestCaptureAccess(CaptureAuthorization& authorization, bool includeCamera,
        std::function<void(const MacPermissionNotice&)> onNotice);

    Status microphone() const { return m_microphone; }
    Status screenRecording() const { return m_screenRecording; }
    Status accessibility() const { return m_accessibility; }
    Status inputMonitoring() const { return m_inputMonitoring; }

Q_SIGNALS:
    void microphoneChanged();
    void screenRecordingChanged();
    void accessibilityChanged();
    void inputMonitoringChanged();

private:
    const CaptureAuthorization& m_authorization;
    Status m_microphone = Status::notDetermined; // refresh leaves it alone
    Status m_screenRecording = Status::notDetermined;
    Status m_accessibility = Status::notDetermined;
    Status m_inputMonitoring = Status::notDetermined;
    // Nothing here asks for these two, so they stay false; kept so a denial can be told apart.
    bool m_screenRecordingPromptShown = false;
    bool m_accessibilityPromptShown = false;
};

} // namespace glyphory
