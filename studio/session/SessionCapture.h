#pragma once
// The session's capture recorders, made on first use by the factories it was given, and the
// camera preview policy: the preview runs while the Session tab shows or a recording runs or
// stops, and only with camera access granted.
//
// Main thread. The session and its parts must outlive this object; a recorder's failure is
// handed to the session (cameraRecorderFailed) only while the session still exists.

#include "studio/session/SessionParts.h"

#include <memory>

namespace glyphory {

class SessionController;

class SessionCapture final {
public:
    SessionCapture(SessionController& session, SessionParts& parts)
        : m_session(session)
        , m_parts(parts)
    { }

    // The recorder, made when there is none yet; none without a factory.
    AudioRecorder* ensureAudioRecorder();
    CameraRecorder* ensureCameraRecorder();
    // The recorder made so far, if any (never makes one).
    AudioRecorder* audioRecorder() const { return m_audioRecorder.get(); }
    CameraRecorder* cameraRecorder() const { return m_cameraRecorder.get(); }

    // Observes the devices while the preview may be wanted; stops the preview when not.
    void updateCameraPreview();
    // Starts the preview of the selected camera when the tab shows and nothing records.
    void refreshCameraPreview();

private:
    SessionController& m_session;
    SessionParts& m_parts;
    std::unique_ptr<AudioRecorder> m_audioRecorder;
    std::unique_ptr<CameraRecorder> m_cameraRecorder;
};

} // namespace glyphory
