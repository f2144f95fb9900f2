#include "studio/app/SessionQuitDeferral.h"

#include "studio/session/SessionController.h"

#include <QCoroFuture>

namespace glyphory {

bool SessionQuitDeferral::isIdle() const
{
    return !m_session.isRecording() && !m_session.isStopping();
}

QCoro::Task<bool> SessionQuitDeferral::stopForQuit()
{
    // No recording hook: nothing can be stopping, so nothing was saved for the quit.
    if (!m_session.stopRecording)
        co_return false;
    QFuture<bool> stop = m_session.stopRecording();
    // Awaited as a plain completion: the result is read only when there is one.
    co_await QFuture<void>(stop);
    // A stop that gave no answer (cancelled, or nothing was running) saved nothing.
    co_return stop.resultCount() > 0 && stop.result();
}

} // namespace glyphory
