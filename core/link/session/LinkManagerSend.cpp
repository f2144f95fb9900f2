// The link session's send paths: the application's messages, the test burst, and the windowed
// sends and acknowledgement wait of file streaming.

#include "core/link/session/LinkManager.h"

#include "core/support/MainWork.h"
#include "core/wire/LinkLog.h"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace glyphory {

SentMessage LinkManager::sendData(MessageType type, Bytes payload)
{
    const double since = now();
    const MainWork::Scope section = MainWork::enter("link send");
    if (m_state != LinkState::connected && isLive(type)) {
        finishMainWork("link send", since);
        return nullptr;
    }
    SentMessage message = m_wire.stamp(type, std::move(payload));
    const std::size_t count = m_wire.unacknowledgedCount();
    const std::int64_t bytes = m_wire.unacknowledgedBytes();
    const bool over = count > backlogWarnMessages || bytes > backlogWarnBytes;
    if (over && !m_warnedBacklog)
        qCCritical(linkLog, "Reliable backlog exceeds safety threshold: messages=%ld bytes=%ld", long(count),
            long(bytes));
    m_warnedBacklog = over;
    if (m_activeTransport)
        if (const auto transport = transportFor(*m_activeTransport))
            m_wire.frames().send(message, *transport);
    finishMainWork("link send", since);
    return message;
}

void LinkManager::sendTestBurst(int count)
{
    for (int i = 0; i < count; ++i)
        sendData(MessageType::testBurst, {});
}

namespace {

// Resumes its coroutine once, on the first acknowledgement the link applies or after `timeout`.
// The timer leaves through deleteLater: the resumed coroutine may end the wait from inside the
// timer's own signal.
class AcknowledgementWait {
public:
    AcknowledgementWait(LinkManager& link, std::chrono::milliseconds timeout)
        : m_link(link)
        , m_timeout(timeout)
    { }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto state = std::make_shared<State>();
        state->waiting = waiting;
        state->timer = new QTimer();
        state->timer->setSingleShot(true);
        const auto resume = [state] {
            if (std::exchange(state->done, true))
                return;
            QObject::disconnect(state->arrived);
            state->timer->stop();
            state->timer->deleteLater();
            state->waiting.resume();
        };
        // Queued: the send goes on from the event loop, not from inside the inbound read.
        state->arrived = QObject::connect(
            &m_link, &LinkManager::acknowledgementArrived, &m_link, resume, Qt::QueuedConnection);
        QObject::connect(state->timer, &QTimer::timeout, state->timer, resume);
        state->timer->start(m_timeout);
    }
    void await_resume() const noexcept { }

private:
    struct State {
        QMetaObject::Connection arrived;
        QTimer* timer = nullptr;
        std::coroutine_handle<> waiting;
        bool done = false;
    };
    LinkManager& m_link;
    std::chrono::milliseconds m_timeout;
};

} // namespace

QCoro::Task<void> LinkManager::waitForAcknowledgement()
{
    // A stop request raises no signal: the wait runs out now and then to look at it.
    AcknowledgementWait arrived(*this, std::chrono::milliseconds(20));
    co_await arrived;
}

QCoro::Task<void> LinkManager::sendWindowedBody(MessageType type, Bytes body, std::stop_token stop)
{
    QPointer<LinkManager> self(this);
    if (!isUnsequenced(type)) {
        while (m_wire.unacknowledgedCount() >= sendWindow) {
            if (stop.stop_requested() || !m_wire.route())
                throw TransferCancelledError();
            // The window opens when an acknowledgement is applied: wait for that, not a timer.
            QCoro::Task<void> waiting = waitForAcknowledgement();
            co_await std::move(waiting);
            if (!self)
                throw TransferCancelledError();
        }
    }
    if (stop.stop_requested())
        throw TransferCancelledError();
    try {
        m_wire.send(type, std::move(body));
    } catch (const LinkCancelledError&) {
        // One cancellation error for every awaiting operation of the link.
        throw TransferCancelledError();
    }
}

QCoro::Task<void> LinkManager::waitForAcknowledgements(std::stop_token stop)
{
    QPointer<LinkManager> self(this);
    while (m_wire.unacknowledgedCount() > 0) {
        if (stop.stop_requested() || !m_wire.route())
            throw TransferCancelledError();
        QCoro::Task<void> waiting = waitForAcknowledgement();
        co_await std::move(waiting);
        if (!self)
            throw TransferCancelledError();
    }
}

} // namespace glyphory
