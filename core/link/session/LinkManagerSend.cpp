// The link session's send paths: the application's messages, the test burst, and the windowed
// sends and acknowledgement wait of file streaming.

#include "core/link/session/LinkManager.h"

#include "core/support/MainWork.h"
#include "core/wire/LinkLog.h"

#include <QCoroTimer>
#include <QPointer>

#include <chrono>

namespace glyphory {

SentMessage LinkManager::sendData(MessageType type, Bytes payload)
{
    const double since = now();
    const MainWork::Scope section = MainWork::enter("link send");
    if (m_state != LinkState::connected && isLive(type)) {
        finishMainWork("link send", since);
        return nullptr;
    }
    const SentMessage message = m_wire.stamp(type, std::move(payload));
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

QCoro::Task<void> LinkManager::sendWindowedBody(MessageType type, Bytes body, std::stop_token stop)
{
    QPointer<LinkManager> self(this);
    if (!isUnsequenced(type)) {
        while (m_wire.unacknowledgedCount() >= sendWindow) {
            if (stop.stop_requested() || !m_wire.route())
                throw TransferCancelledError();
            // Acknowledgements open the window within a round trip: look again soon.
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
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
        co_await QCoro::sleepFor(std::chrono::milliseconds(25));
        if (!self)
            throw TransferCancelledError();
    }
}

} // namespace glyphory
