#pragma once
// The transport's record of frames handed to its connection whose writes have not completed,
// from which a wedged connection is recognised (no write progress for 10 s or more).
//
// A plain value with no clock of its own: callers pass the current SessionClock reading, so a
// test can drive it with any times. One writer at a time (the transport's own thread); the
// transport replaces it with a fresh one whenever a connection is set up, replaced or dropped.

#include <cstdint>
#include <optional>

namespace glyphory {

struct LinkSendWatchdog {
    // Writes without progress for this long mean the connection is wedged.
    static constexpr double wedgedAfterSeconds = 10.0;

    std::int64_t pendingCount = 0;
    // When pendingCount last rose from 0.
    std::optional<double> pendingSince;
    // When a write last completed.
    std::optional<double> lastWrite;

    // A frame was handed to the connection.
    void recordQueued(double now);
    // A write completed without error; ignored when nothing is pending.
    void recordWritten(double now);
    // Seconds since writes last made progress while some are pending; absent when none are.
    std::optional<double> stalledSeconds(double now) const;

    bool operator==(const LinkSendWatchdog&) const = default;
};

} // namespace glyphory
