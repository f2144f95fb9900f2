#pragma once
// What the link session measures: the statistics record the diagnostics show, and the clock
// keeper that turns each pong into a reading of round trip, jitter, offset and drift.
//
// Plain values. LinkClock has no lock of its own: the link session calls it on the main thread
// only.

#include "core/wire/ClockSync.h"
#include "core/wire/HandshakePayloads.h"

#include <QDateTime>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <optional>

namespace glyphory {

struct LinkStats {
    double rttMs = 0; // median round trip of the newest 8 exchanges
    double jitterMs = 0;
    double clockOffsetMs = 0; // peer clock minus ours
    double driftPPM = 0;
    double messagesPerSec = 0; // taken in by the wire during the last statistics period
    std::int64_t bufferDepth = 0; // outgoing reliable messages not yet acknowledged
    std::int64_t receivedCount = 0;
    std::int64_t duplicateCount = 0;
    std::int64_t switchCount = 0; // routes established after the first
    std::optional<QDateTime> lastSyncAt;
    bool operator==(const LinkStats&) const = default;
};

class LinkClock {
public:
    struct Reading {
        double rtt = 0; // ms, this exchange
        std::optional<double> median, jitter, offset; // ms
        std::optional<double> drift; // ppm
        QDateTime date;
    };

    // Adds the exchange of `pong`, whose answer arrived at local uptime `t3`.
    Reading record(const PongPayload& pong, double t3, QDateTime date = QDateTime::currentDateTimeUtc());
    const ClockSyncEstimator& estimator() const { return m_estimator; }
    // Forgets every sample: a new instance of the peer runs on a clock of its own.
    void reset() { m_estimator = ClockSyncEstimator(); }

private:
    ClockSyncEstimator m_estimator;
};

// Folds a reading into the statistics (absent values keep the old ones) and appends its round
// trip to `history`, keeping the newest `historyLimit`.
void applyReading(const LinkClock::Reading& reading, LinkStats& stats, std::deque<double>& history);

// The statistics as the views read them (absent values left out).
QVariantMap statsVariantMap(const LinkStats& stats);
inline constexpr std::size_t rttHistoryLimit = 120;

} // namespace glyphory
