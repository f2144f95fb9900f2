#pragma once
// Relating the peer's uptime clock to ours from ping/pong exchanges.
//
// Each completed exchange is one `ClockSample`; `ClockSyncEstimator` keeps the newest 32 and
// derives the offset of the fastest recent exchange, the median round trip, the jitter and
// the drift between the clocks. A time of the peer's clock becomes a local time by subtracting
// the offset. Plain values with no lock: the link's clock keeper serialises every call.

#include <cstddef>
#include <deque>
#include <optional>

namespace glyphory {

struct ClockSample {
    double t0 = 0; // local: the ping was sent (the ping's tSender)
    double t1 = 0; // peer: the ping was received
    double t2 = 0; // peer: the pong was sent
    double t3 = 0; // local: the pong was received

    // The round trip without the peer's turnaround time.
    double delay() const { return (t3 - t0) - (t2 - t1); }
    // How far the peer's clock is ahead of ours.
    double offset() const { return ((t1 - t0) + (t2 - t3)) / 2; }

    bool operator==(const ClockSample&) const = default;
};

struct ClockSyncEstimator {
    static constexpr std::size_t windowSize = 32;
    // The offset, median and jitter look only at the newest few exchanges.
    static constexpr std::size_t recentSize = 8;

    struct Entry {
        ClockSample sample;
        double localTime = 0; // our clock when the sample was taken
        bool operator==(const Entry&) const = default;
    };
    // Oldest first, at most windowSize.
    std::deque<Entry> entries;

    void add(const ClockSample& sample, double localTime);

    // Seconds; absent without entries. The offset of the recent exchange with the smallest
    // delay (the older one on a tie).
    std::optional<double> bestOffset() const;
    // Seconds; absent without entries. The median delay of the recent exchanges.
    std::optional<double> medianDelay() const;
    // Seconds; absent with fewer than 2 entries. The mean change of delay between consecutive
    // recent exchanges.
    std::optional<double> jitter() const;
    // Parts per million; absent with fewer than 4 entries or when they share one local time.
    // The least-squares slope of the offset against local time over the whole window.
    std::optional<double> driftPPM() const;

    bool operator==(const ClockSyncEstimator&) const = default;
};

} // namespace glyphory
