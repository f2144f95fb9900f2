/*
 * Makes the audio and camera recorders on demand and decides when devices are observed and the
 * camera preview runs. updateCameraPreview() handles observing and stopping, while only
 * refreshCameraPreview() starts a preview. Both read the session's state afresh at each call, so
 * they must be called again after it changes.
 */
#include "studio/session/SessionCapture.h"
#include "studio/session/SessionController.h"

#include <QPointer>

namespace glyphory {

AudioRecorder* SessionCapture::ensureAudioRecorder()
{
    if (!m_audioRecorder && m_parts.recorders.audio)
        m_audioRecorder = m_parts.recorders.audio();
    return m_audioRecorder.get();
}

CameraRecorder* SessionCapture::ensureCameraRecorder()
{
    if (!m_cameraRecorder && m_parts.recorders.camera) {
        m_cameraRecorder = m_parts.recorders.camera();
        if (m_cameraRecorder) {
            // The QPointer turns null when the session is destroyed, so a late error is dropped.
            QPointer<SessionController> self(&m_session);
            m_cameraRecorder->onError = [self](const std::string& message) {
                if (self)
                    self->cameraRecorderFailed(message);
            };
        }
    }
    return m_cameraRecorder.get();
}

void SessionCapture::updateCameraPreview()
{
    if (!m_parts.devices)
        return;
    if (m_session.sessionTabVisible() || m_session.isRecording()) {
        m_parts.devices->setObserving(true);
        return;
    }
    // While stopping, observation goes on and the preview is left alone; both end on a later call
    // once the stop is over.
    m_parts.devices->setObserving(m_session.isStopping());
    if (!m_session.isStopping() && m_cameraRecorder)
        m_cameraRecorder->stopPreview();
}

void SessionCapture::refreshCameraPreview()
{
    if (!m_session.sessionTabVisible() || m_session.isRecording() || m_session.isStopping())
        return;
    const auto camera = m_parts.devices ? m_parts.devices->selectedCameraID() : std::nullopt;
    const bool allowed = m_parts.authorization
        && m_parts.authorization->status(CaptureKind::camera) == CaptureAuthorizationStatus::authorized;
    if (camera && allowed) {
        if (CameraRecorder* recorder = ensureCameraRecorder())
            recorder->startPreview(*camera);
        return;
    }
    // Uses the member directly, so no recorder is made just to be stopped.
    if (m_cameraRecorder)
        m_cameraRecorder->stopPreview();
}

} // namespace glyphory
