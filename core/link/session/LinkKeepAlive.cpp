#include "core/link/session/LinkKeepAlive.h"

#include "core/link/session/LinkManager.h"

#include <cmath>

namespace glyphory {

namespace {

LinkMessage controlMessage(MessageType type, double tSender, Bytes payload = {})
{
    LinkMessage m;
    m.type = type;
    m.tSender = tSender;
    m.payload = std::move(payload);
    return m;
}

} // namespace

LinkKeepAlive::LinkKeepAlive(LinkManager& link)
    : m_link(link)
{ }

void LinkKeepAlive::start(double t)
{
    m_nextStatistics = t + LinkManager::statisticsEvery;
    m_nextHeartbeatTick = t + LinkManager::heartbeatTick;
    m_nextResync = t + LinkManager::resyncEvery;
    m_lastHeartbeat = t;
}

void LinkKeepAlive::stop()
{
    m_nextStatistics.reset();
    m_nextHeartbeatTick.reset();
    m_nextResync.reset();
    m_burst.reset();
}

void LinkKeepAlive::tick()
{
    const double t = m_link.now();
    if (m_burst && t >= m_burst->nextAt)
        runBurst();
    if (m_nextHeartbeatTick && t >= *m_nextHeartbeatTick) {
        m_nextHeartbeatTick = t + LinkManager::heartbeatTick;
        if (t - m_lastHeartbeat >= LinkManager::heartbeatEvery) {
            for (const auto& transport : m_link.m_transports)
                if (transport->state() == LinkState::connected)
                    m_link.m_wire.frames().send(controlMessage(MessageType::heartbeat, t), *transport);
            m_lastHeartbeat = t;
        }
        m_link.m_wire.resendIfStalled();
    }
    if (m_nextStatistics && t >= *m_nextStatistics) {
        m_nextStatistics = t + LinkManager::statisticsEvery;
        runStatistics();
    }
    if (m_nextResync && t >= *m_nextResync) {
        m_nextResync = t + LinkManager::resyncEvery;
        restartClockSync();
    }
}

void LinkKeepAlive::runStatistics()
{
    const auto counters = m_link.m_wire.takeCounters();
    LinkStats stats = m_link.m_stats;
    stats.receivedCount = counters.received;
    stats.duplicateCount = counters.duplicates;
    stats.messagesPerSec = static_cast<double>(counters.recent);
    stats.bufferDepth = static_cast<std::int64_t>(m_link.m_wire.unacknowledgedCount());
    m_link.setStats(stats);
}

void LinkKeepAlive::restartClockSync()
{
    m_burst.reset();
    if (!m_link.m_activeTransport)
        return;
    if (auto transport = m_link.transportFor(*m_link.m_activeTransport)) {
        m_burst = Burst { std::move(transport), 0, m_link.now() };
        runBurst();
    }
}

void LinkKeepAlive::runBurst()
{
    if (!m_burst || m_burst->sent >= LinkManager::pingsPerBurst
        || m_burst->transport->state() != LinkState::connected) {
        m_burst.reset();
        return;
    }
    const double t = m_link.now();
    m_link.m_wire.frames().send(controlMessage(MessageType::ping, t), *m_burst->transport);
    ++m_burst->sent;
    m_burst->nextAt = t + LinkManager::pingSpacing;
}

void LinkKeepAlive::answerPing(const LinkMessage& ping, StrokeTransport& transport)
{
    PongPayload pong;
    pong.t0 = ping.tSender;
    pong.t1 = m_link.now();
    pong.t2 = m_link.now();
    std::string text;
    try {
        text = json::encodeCompact(pong);
    } catch (const std::exception&) {
        return; // a send time that is no number gets no answer
    }
    m_link.m_wire.frames().send(
        controlMessage(MessageType::pong, pong.t2, Bytes(text.begin(), text.end())), transport);
}

void LinkKeepAlive::recordPong(const LinkMessage& message)
{
    PongPayload pong;
    try {
        pong = json::decode<PongPayload>(
            std::string_view(reinterpret_cast<const char*>(message.payload.data()), message.payload.size()));
    } catch (const std::exception&) {
        return;
    }
    if (!std::isfinite(pong.t0) || !std::isfinite(pong.t1) || !std::isfinite(pong.t2))
        return;
    const LinkClock::Reading reading = m_clock.record(pong, m_link.now());
    if (!m_link.m_started)
        return;
    LinkStats stats = m_link.m_stats;
    applyReading(reading, stats, m_rttHistory);
    m_link.setStats(stats);
}

} // namespace glyphory
