/*
 * Numbers outgoing messages with a ReliableSender and turns all waiting into steps of the event
 * loop. A sequenced send steps until fewer than sendWindow messages are unacknowledged; onStep is
 * where a peer can acknowledge and so let it go on.
 */
#include "testing/LoopbackLink.h"

#include <QCoroTimer>

#include <algorithm>
#include <chrono>

namespace glyphory {

LoopbackLink::LoopbackLink(Clock clock)
    : m_clock(std::move(clock))
{ }

void LoopbackLink::acknowledgeOldest()
{
    if (!m_sender.unacked.empty())
        m_sender.acknowledge(m_sender.unacked.front()->seq);
}

void LoopbackLink::throwUnlessSendable(const std::stop_token& stop) const
{
    if (stop.stop_requested() || !m_connected)
        throw TransferCancelledError();
}

QCoro::Task<void> LoopbackLink::step()
{
    QCoro::Task<void> turn = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(turn);
    ++m_steps;
    if (onStep)
        onStep(m_steps);
}

QCoro::Task<void> LoopbackLink::sendWindowedBody(MessageType type, Bytes body, std::stop_token stop)
{
    if (!isUnsequenced(type)) {
        while (true) {
            // Checked on every round, because a step may have cut the connection or requested a
            // stop.
            throwUnlessSendable(stop);
            if (m_sender.unacked.size() < sendWindow)
                break;
            QCoro::Task<void> waiting = step();
            co_await std::move(waiting);
        }
    }
    // Unsequenced types skip the window loop, so this is the only check they pass.
    throwUnlessSendable(stop);
    const SentMessage message = m_sender.stamp(type, m_clock(), std::move(body));
    m_mostInFlight = std::max(m_mostInFlight, m_sender.unacked.size());
    if (onMessage)
        onMessage(*message);
}

QCoro::Task<void> LoopbackLink::waitForAcknowledgements(std::stop_token stop)
{
    while (!m_sender.unacked.empty()) {
        throwUnlessSendable(stop);
        QCoro::Task<void> waiting = step();
        co_await std::move(waiting);
    }
}

} // namespace glyphory
