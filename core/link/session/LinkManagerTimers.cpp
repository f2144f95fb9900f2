// The timed work of the link session: heartbeats and the stall check, the statistics sample,
// clock-sync bursts and the readings their pongs give.

#include "core/link/session/LinkManager.h"

#include <cmath>

namespace glyphory {

namespace {

// The two defaulted details matter to callers: an omitted payload is empty, and fields not set
// here keep LinkMessage's own defaults. Unlike sendData's messages, these are never passed through
// m_wire.stamp.
LinkMessage controlMessage(MessageType type, double tSender, Bytes payload = {})
{
    LinkMessage m;
    m.type = type;
    m.tSender = tSender;
    m.payload = std::move(payload);
    return m;
}

} // namespace

// Each job keeps its own due time, and an unset one does not run. The next time is counted from t,
// not from the missed one, so a late tick runs a job once instead of catching up.
void LinkManager::tick()
{
    const double t = now();
    if (m_burst && t >= m_burst->nextAt)
        runBurst();
    if (m_nextHeartbeatTick && t >= *m_nextHeartbeatTick) {
        m_nextHeartbeatTick = t + heartbeatTick;
        // The stall check below runs on every heartbeat tick, while heartbeats wait until
        // heartbeatEvery has passed since the last.
        if (t - m_lastHeartbeat >= heartbeatEvery) {
            for (const auto& transport : m_transports)
                if (transport->state() == LinkState::connected)
                    m_wire.frames().send(controlMessage(MessageType::heartbeat, t), *transport);
            m_lastHeartbeat = t;
        }
        m_wire.resendIfStalled();
    }
    if (m_nextStatistics && t >= *m_nextStatistics) {
        m_nextStatistics = t + statisticsEvery;
        runStatistics();
    }
    if (m_nextResync && t >= *m_nextResync) {
        m_nextResync = t + resyncEvery;
        restartClockSync();
    }
}

void LinkManager::runStatistics()
{
    const auto counters = m_wire.takeCounters();
    // Starts from the current statistics, so the clock readings and the switch count survive the
    // sample.
    LinkStats stats = m_stats;
    stats.receivedCount = counters.received;
    stats.duplicateCount = counters.duplicates;
    stats.messagesPerSec = static_cast<double>(counters.recent);
    stats.bufferDepth = static_cast<std::int64_t>(m_wire.unacknowledgedCount());
    setStats(stats);
}

// The first ping leaves at once; tick sends the others when nextAt comes. Without an active route
// the old burst is still dropped.
void LinkManager::restartClockSync()
{
    m_burst.reset();
    if (!m_activeTransport)
        return;
    if (auto transport = transportFor(*m_activeTransport)) {
        m_burst = Burst { std::move(transport), 0, now() };
        runBurst();
    }
}

void LinkManager::runBurst()
{
    // A burst keeps the transport it began on. If that one is no longer connected, the burst ends
    // for good and does not move to another.
    if (!m_burst || m_burst->sent >= pingsPerBurst || m_burst->transport->state() != LinkState::connected) {
        m_burst.reset();
        return;
    }
    const double t = now();
    m_wire.frames().send(controlMessage(MessageType::ping, t), *m_burst->transport);
    ++m_burst->sent;
    m_burst->nextAt = t + pingSpacing;
}

void LinkManager::answerPing(const LinkMessage& ping, StrokeTransport& transport)
{
    PongPayload pong;
    // t0 is the pinging side's clock, handed back unchanged; t1 and t2 are ours.
    pong.t0 = ping.tSender;
    pong.t1 = now();
    pong.t2 = now();
    std::string text;
    try {
        text = json::encodeCompact(pong);
    } catch (const std::exception&) {
        return; // a send time that is no number gets no answer
    }
    m_wire.frames().send(
        controlMessage(MessageType::pong, pong.t2, Bytes(text.begin(), text.end())), transport);
}

void LinkManager::recordPong(const LinkMessage& message)
{
    PongPayload pong;
    try {
        pong = json::decode<PongPayload>(
            std::string_view(reinterpret_cast<const char*>(message.payload.data()), message.payload.size()));
    } catch (const std::exception&) {
        return;
    }
    // A NaN or infinity would pass through the round-trip sum into the history.
    if (!std::isfinite(pong.t0) || !std::isfinite(pong.t1) || !std::isfinite(pong.t2))
        return;
    const LinkClock::Reading reading = m_clock.record(pong, now());
    // The clock has taken the sample by now; a stopped link only leaves its published statistics
    // alone.
    if (!m_started)
        return;
    LinkStats stats = m_stats;
    applyReading(reading, stats, m_rttHistory);
    setStats(stats);
}

QVariantMap LinkManager::statsMap() const
{
    QVariantMap map;
    map.insert(QStringLiteral("rttMs"), m_stats.rttMs);
    map.insert(QStringLiteral("jitterMs"), m_stats.jitterMs);
    map.insert(QStringLiteral("clockOffsetMs"), m_stats.clockOffsetMs);
    map.insert(QStringLiteral("driftPPM"), m_stats.driftPPM);
    map.insert(QStringLiteral("messagesPerSec"), m_stats.messagesPerSec);
    map.insert(QStringLiteral("bufferDepth"), qint64(m_stats.bufferDepth));
    map.insert(QStringLiteral("receivedCount"), qint64(m_stats.receivedCount));
    map.insert(QStringLiteral("duplicateCount"), qint64(m_stats.duplicateCount));
    map.insert(QStringLiteral("switchCount"), qint64(m_stats.switchCount));
    // Before the first reading the key is absent, not null.
    if (m_stats.lastSyncAt)
        map.insert(QStringLiteral("lastSyncAt"), *m_stats.lastSyncAt);
    return map;
}

} // namespace glyphory
