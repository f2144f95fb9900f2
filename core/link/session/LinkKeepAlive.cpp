/*
 * Runs the session's timers and the ping and pong exchange behind its clock sync. start() arms
 * four repeating timers; one opens a burst of pings on the active transport, answerPing() returns
 * a peer's send time with this side's times, and recordPong() turns an answer into a clock reading
 * in the session's stats. Outgoing frames bypass the route and go straight to a given transport.
 */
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

void LinkKeepAlive::start()
{
    // Any of these may stop the session, which cancels them all from inside a run.
    const Clock& clock = m_link.m_clock;
    m_heartbeat = clock.every(LinkManager::heartbeatEvery, [this] { sendHeartbeats(); });
    m_stallCheck = clock.every(LinkManager::heartbeatTick, [this] { resendIfStalled(); });
    m_statistics = clock.every(LinkManager::statisticsEvery, [this] { runStatistics(); });
    m_resync = clock.every(LinkManager::resyncEvery, [this] { restartClockSync(); });
}

void LinkKeepAlive::stop()
{
    m_heartbeat.cancel();
    m_stallCheck.cancel();
    m_statistics.cancel();
    m_resync.cancel();
    m_burst.reset();
}

void LinkKeepAlive::sendHeartbeats()
{
    // One send time serves the whole round, and each connected transport gets a heartbeat, not
    // only the one carrying the route.
    const double t = m_link.now();
    for (const auto& transport : m_link.m_transports)
        if (transport->state() == LinkState::connected)
            m_link.m_wire.frames().send(controlMessage(MessageType::heartbeat, t), *transport);
}

void LinkKeepAlive::resendIfStalled()
{
    m_link.m_wire.resendIfStalled();
}

void LinkKeepAlive::runStatistics()
{
    const auto counters = m_link.m_wire.takeCounters();
    LinkStats stats = m_link.m_stats;
    stats.receivedCount = counters.received;
    stats.duplicateCount = counters.duplicates;
    // The recent count stands as a rate without division because this runs once per
    // statisticsEvery, 1.0 s.
    stats.messagesPerSec = static_cast<double>(counters.recent);
    stats.bufferDepth = static_cast<std::int64_t>(m_link.m_wire.unacknowledgedCount());
    m_link.setStats(stats);
}

void LinkKeepAlive::restartClockSync()
{
    // Dropping the old burst first keeps two from overlapping, and ends it even when no route is
    // left to measure.
    m_burst.reset();
    if (!m_link.m_activeTransport)
        return;
    if (auto transport = m_link.transportFor(*m_link.m_activeTransport)) {
        m_burst = Burst { std::move(transport), 0, {} };
        runBurst();
    }
}

// Sends one ping, then schedules itself. The pings leave at 0, 0.05 and so on to 0.35 s; the run
// at 0.40 s finds sent at 8 and ends the burst.
void LinkKeepAlive::runBurst()
{
    if (!m_burst || m_burst->sent >= LinkManager::pingsPerBurst
        || m_burst->transport->state() != LinkState::connected) {
        m_burst.reset();
        return;
    }
    m_link.m_wire.frames().send(controlMessage(MessageType::ping, m_link.now()), *m_burst->transport);
    ++m_burst->sent;
    m_burst->next = m_link.m_clock.schedule(LinkManager::pingSpacing, [this] { runBurst(); });
}

void LinkKeepAlive::answerPing(const LinkMessage& ping, StrokeTransport& transport)
{
    PongPayload pong;
    // The peer's own time goes back unchanged, so it can compare it with its clock.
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
    // The reading has already entered m_clock here; a stopped session only keeps its stats and
    // round-trip history untouched.
    if (!m_link.m_started)
        return;
    LinkStats stats = m_link.m_stats;
    applyReading(reading, stats, m_rttHistory);
    m_link.setStats(stats);
}

} // namespace glyphory
