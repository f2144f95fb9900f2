#pragma once
// The activity list's timing: same-stage progress applied at most four times a second, a
// housekeeping pass every 0.25 s while rows are unfinished (the smoothed fractions rise, an
// upload idle for 180 s fails), and the byte samples behind each transfer's rate.
//
// Main thread. Every time read and timer is on the given clock. The centre and the rows must
// outlive this object; its timer stops with it.

#include "core/support/Clock.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class ExportActivityCenter;
class ExportActivityRows;

class ExportActivityTimers final {
public:
    // Transfer figures waiting for the next applied progress of their row.
    struct PendingBytes {
        std::string label;
        std::int64_t bytes = 0;
        std::int64_t total = 0;
        std::optional<double> rate;
    };

    ExportActivityTimers(ExportActivityCenter& center, const Clock& clock, ExportActivityRows& rows)
        : m_center(center)
        , m_clock(clock)
        , m_rows(rows)
    { }

    // The row's latest same-stage fraction, applied with the next pass.
    void queueProgress(const std::string& id, double fraction);
    void queueBytes(const std::string& id, PendingBytes bytes) { m_pendingBytes[id] = std::move(bytes); }
    // Drops what waits for the row (its stage changed meanwhile).
    void forget(const std::string& id);
    void startHousekeeping();
    bool flushRunning() const { return m_flushDueAt.has_value(); }
    bool housekeepingRunning() const { return m_housekeepingDueAt.has_value(); }

    // Adds a sample of the transfer `key` and returns its label ("x of y MB · r MB/s").
    std::string recordReceiveBytes(const std::string& key, std::int64_t bytes, std::int64_t total);
    std::optional<double> transferRate(const std::string& key) const;
    std::size_t byteSampleCount(const std::string& key) const;

private:
    struct ByteSample {
        double at = 0;
        std::int64_t bytes = 0;
    };

    void flushPass();
    void housekeepingPass();
    void scheduleTimer();
    // Runs whatever timer work is due at the clock's current time.
    void runDueTimers();

    ExportActivityCenter& m_center;
    const Clock& m_clock;
    ExportActivityRows& m_rows;
    std::map<std::string, double> m_pendingProgress;
    std::map<std::string, PendingBytes> m_pendingBytes;
    std::map<std::string, std::vector<ByteSample>> m_byteSamples;
    std::optional<double> m_flushDueAt;
    std::optional<double> m_housekeepingDueAt;
    Clock::Scheduled m_timer;
};

} // namespace glyphory
