/*
 * Holds back the end of the application while a recording is being stopped. requestQuit() either
 * terminates directly or starts two coroutines, one awaiting the stop and one the time limit,
 * which race to answer(). m_replyPending lets only the first of them through, and m_terminated
 * keeps the terminate callback from running twice.
 */
#include "studio/app/QuitCoordinator.h"

#include <QCoroTimer>
#include <QLoggingCategory>

#include <chrono>
#include <cmath>

namespace glyphory {

namespace {
Q_LOGGING_CATEGORY(sessionLog, "app.glyphory.studio.mac.session")
}

QuitCoordinator::QuitCoordinator(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{ }

// The coroutines hold their own reference to this flag, so they can still read it once the object
// is gone.
QuitCoordinator::~QuitCoordinator()
{
    *m_alive = false;
}

void QuitCoordinator::requestQuit()
{
    if (m_terminated || m_replyPending)
        return;
    if (!m_deferral || m_deferral->isIdle()) {
        terminateOnce();
        return;
    }
    qCInfo(sessionLog) << "Quit deferred while the recording is finalized";
    // Set before the coroutines start: answer() does nothing while this is false, so a stop that
    // finishes at once would otherwise never end the application.
    m_replyPending = true;
    Q_EMIT waitingChanged();
    // Both run up to their first wait here; neither answers before this returns unless the stop
    // is already over.
    limitTime();
    finalize();
}

QCoro::Task<void> QuitCoordinator::finalize()
{
    const auto alive = m_alive;
    bool saved = false;
    // A stop that fails still ends in a quit; its own error was reported where it happened.
    try {
        QCoro::Task<bool> stopping = m_deferral->stopForQuit();
        saved = co_await std::move(stopping);
    } catch (const std::exception&) {
        saved = false;
    }
    // The coordinator may have gone during the wait, so no member may be used before this check.
    if (!*alive)
        co_return;
    qCInfo(sessionLog).noquote() << QStringLiteral("Quit: recording finalized (snapshot saved: %1)")
                                        .arg(saved ? QStringLiteral("true") : QStringLiteral("false"));
    answer();
}

QCoro::Task<void> QuitCoordinator::limitTime()
{
    const auto alive = m_alive;
    QCoro::Task<void> sleeping = m_options.sleep(finalizeLimitSeconds);
    co_await std::move(sleeping);
    // If the stop ended after 3 s, this wakes at 20 s, finds no reply pending and ends without
    // logging.
    if (!*alive || !m_replyPending)
        co_return;
    qCCritical(sessionLog) << "Quit: finalize did not finish within 20 s; terminating anyway";
    answer();
}

void QuitCoordinator::answer()
{
    if (!m_replyPending)
        return;
    m_replyPending = false;
    Q_EMIT waitingChanged();
    terminateOnce();
}

void QuitCoordinator::terminateOnce()
{
    if (m_terminated)
        return;
    // Set before the callback, so a quit requested from inside it returns early.
    m_terminated = true;
    if (m_options.terminate)
        m_options.terminate();
}

// The lambda captures nothing, so a sleep under way does not depend on the function object that
// started it.
std::function<QCoro::Task<void>(double)> QuitCoordinator::systemSleep()
{
    return [](double seconds) -> QCoro::Task<void> {
        // Rounds up so the wait is never shorter than asked: 0.0004 s becomes 1 ms, and a negative
        // value 0.
        const auto ms
            = std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(seconds, 0.0) * 1000)));
        QCoro::Task<void> sleeping = QCoro::sleepFor(ms);
        co_await std::move(sleeping);
    };
}

} // namespace glyphory
