/*
 * Adapts the session controller to the interface the tray menu uses. State is read from the
 * controller at the time of the call and nothing is cached; its change signals are passed on
 * without a value, so listeners read again. Starting goes through the function handed in, not the
 * controller.
 */
#include "studio/app/tray/SessionTray.h"

#include "studio/session/SessionController.h"

namespace glyphory {

SessionTray::SessionTray(SessionController& session, std::function<void()> requestStart, QObject* parent)
    : TraySession(parent)
    , m_session(session)
    , m_requestStart(std::move(requestStart))
{
    connect(&m_session, &SessionState::isRecordingChanged, this, &TraySession::isRecordingChanged);
    connect(&m_session, &SessionState::elapsedChanged, this, &TraySession::elapsedChanged);
}

bool SessionTray::isRecording() const
{
    return m_session.isRecording();
}

double SessionTray::elapsed() const
{
    return m_session.elapsed();
}

void SessionTray::requestStartRecording()
{
    if (m_requestStart)
        m_requestStart();
}

void SessionTray::stopRecording()
{
    // The stop's answer is not awaited: the session reports the end through its flags.
    if (m_session.stopRecording)
        (void)m_session.stopRecording();
}

} // namespace glyphory
