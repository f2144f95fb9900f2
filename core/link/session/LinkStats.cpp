/*
 * Turns the four times of a ping and its pong into a reading, and folds readings into the
 * statistics shown to the user interface. A reading holds one raw round trip beside the
 * estimator's figures; applyReading then carries it into the statistics and a bounded history.
 */
#include "core/link/session/LinkStats.h"

namespace glyphory {

LinkClock::Reading LinkClock::record(const PongPayload& pong, double t3, QDateTime date)
{
    // Added first, so the estimates below include this sample.
    m_estimator.add(ClockSample { pong.t0, pong.t1, pong.t2, t3 }, t3);
    auto ms = [](std::optional<double> seconds) {
        return seconds ? std::optional<double>(*seconds * 1000) : std::nullopt;
    };
    Reading reading;
    // Each difference stays within one clock, so the offset between the clocks cancels. With t0
    // 10.000, t1 500.020, t2 500.021 and t3 10.050, it gives 49 ms.
    reading.rtt = ((pong.t1 - pong.t2) + (t3 - pong.t0)) * 1000;
    reading.median = ms(m_estimator.medianDelay());
    reading.jitter = ms(m_estimator.jitter());
    reading.offset = ms(m_estimator.bestOffset());
    reading.drift = m_estimator.driftPPM();
    reading.date = std::move(date);
    return reading;
}

void applyReading(const LinkClock::Reading& reading, LinkStats& stats, std::deque<double>& history)
{
    // An estimate not yet available leaves the previous figure standing.
    if (reading.median)
        stats.rttMs = *reading.median;
    if (reading.jitter)
        stats.jitterMs = *reading.jitter;
    if (reading.offset)
        stats.clockOffsetMs = *reading.offset;
    if (reading.drift)
        stats.driftPPM = *reading.drift;
    stats.lastSyncAt = reading.date;
    history.push_back(reading.rtt);
    // The oldest round trips go first.
    while (history.size() > rttHistoryLimit)
        history.pop_front();
}

QVariantMap statsVariantMap(const LinkStats& stats)
{
    QVariantMap map;
    map.insert(QStringLiteral("rttMs"), stats.rttMs);
    map.insert(QStringLiteral("jitterMs"), stats.jitterMs);
    map.insert(QStringLiteral("clockOffsetMs"), stats.clockOffsetMs);
    map.insert(QStringLiteral("driftPPM"), stats.driftPPM);
    map.insert(QStringLiteral("messagesPerSec"), stats.messagesPerSec);
    map.insert(QStringLiteral("bufferDepth"), qint64(stats.bufferDepth));
    map.insert(QStringLiteral("receivedCount"), qint64(stats.receivedCount));
    map.insert(QStringLiteral("duplicateCount"), qint64(stats.duplicateCount));
    map.insert(QStringLiteral("switchCount"), qint64(stats.switchCount));
    if (stats.lastSyncAt)
        map.insert(QStringLiteral("lastSyncAt"), *stats.lastSyncAt);
    return map;
}

} // namespace glyphory
