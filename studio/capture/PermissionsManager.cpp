/*
 * Keeps the last known state of the desktop's privacy permissions and runs the microphone and
 * camera requests before a recording. refresh() polls the authorization object and emits a signal
 * for each state that changed. requestCaptureAccess() is static and separate from those stored
 * states: it settles one device after another and passes its progress to the caller's callback.
 */
#include "studio/capture/PermissionsManager.h"

#include <QCoroFuture>
#include <QLoggingCategory>

namespace glyphory {

namespace {
Q_LOGGING_CATEGORY(lcPermissions, "app.glyphory.studio.mac.permissions")
} // namespace

PermissionsManager::PermissionsManager(const CaptureAuthorization& authorization, QObject* parent)
    : QObject(parent)
    , m_authorization(authorization)
{ }

void PermissionsManager::refresh()
{
    // The field is set before the signal goes out, so a slot that reads the property sees the new
    // value. An unchanged value emits nothing.
    const auto store = [this](Status& field, Status value, void (PermissionsManager::*changed)()) {
        if (field == value)
            return;
        field = value;
        Q_EMIT(this->*changed)();
    };
    // The system answers only yes or no here, so a no counts as denied only if a prompt has been
    // shown.
    store(m_screenRecording,
        m_authorization.screenCaptureAllowed() ? Status::granted
            : m_screenRecordingPromptShown     ? Status::denied
                                               : Status::notDetermined,
        &PermissionsManager::screenRecordingChanged);
    store(m_accessibility,
        m_authorization.accessibilityTrusted() ? Status::granted
            : m_accessibilityPromptShown       ? Status::denied
                                               : Status::notDetermined,
        &PermissionsManager::accessibilityChanged);
    Status input = Status::notDetermined;
    switch (m_authorization.inputMonitoringAccess()) {
    case CaptureAuthorization::ListenAccess::granted:
        input = Status::granted;
        break;
    case CaptureAuthorization::ListenAccess::denied:
        input = Status::denied;
        break;
    case CaptureAuthorization::ListenAccess::unknown:
        break;
    }
    store(m_inputMonitoring, input, &PermissionsManager::inputMonitoringChanged);
}

// The authorization object is held by reference across the co_await, so it must outlive the task.
QCoro::Task<void> PermissionsManager::requestCaptureAccess(CaptureAuthorization& authorization,
    bool includeCamera, std::function<void(const MacPermissionNotice&)> onNotice)
{
    using Kind = MacPermissionNotice::Kind;
    using State = MacPermissionNotice::State;
    std::vector<std::pair<CaptureKind, Kind>> kinds { { CaptureKind::microphone, Kind::mic } };
    if (includeCamera)
        kinds.emplace_back(CaptureKind::camera, Kind::camera);

    // One device is settled before the next is looked at, and a refused microphone does not skip
    // the camera. With an undecided microphone and an authorized camera, the notices are mic
    // waiting, mic granted or denied, then camera granted.
    for (const auto& [capture, kind] : kinds) {
        switch (authorization.status(capture)) {
        case CaptureAuthorizationStatus::restricted:
        case CaptureAuthorizationStatus::denied:
            onNotice({ kind, State::denied });
            break;
        case CaptureAuthorizationStatus::authorized:
            onNotice({ kind, State::granted });
            break;
        case CaptureAuthorizationStatus::notDetermined: {
            // Sent before the coroutine suspends, so the notice is out while the system's question
            // is still open.
            onNotice({ kind, State::waiting });
            qCInfo(lcPermissions, "Mac permission request reason=mac-recording-%s",
                kind == Kind::mic ? "mic" : "camera");
            const bool granted = co_await authorization.requestAccess(capture);
            onNotice({ kind, granted ? State::granted : State::denied });
            break;
        }
        }
    }
}

} // namespace glyphory
