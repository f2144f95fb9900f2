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
    // Nothing recording: nothing was saved for the quit.
    const std::optional<QFuture<bool>> running = m_session.stopRecording();
    if (!running)
        co_return false;
    const QFuture<bool>& stop = *running;
    // Awaited as a plain completion: the result is read only when there is one.
    co_await QFuture<void>(stop);
    // A stop that gave no answer (cancelled, or nothing was running) saved nothing.
    co_return stop.resultCount() > 0 && stop.result();
}

} // namespace glyphory
