#pragma once
// A clock that moves only when its owner says so. advance() runs the timers that fall due on the
// way, in due order (ties in the order they were scheduled), each with the clock set to its own
// due time; timers scheduled by a callback run in the same advance when they fall due within it.
//
// Tests drive every timed piece with it; a scripted demo of the product moves it too.
//
// Threads: the time may be read, and timers scheduled and cancelled, from any thread; the
// callbacks run on the thread that advances (one at a time), with no lock of the clock held.

#include "core/support/Clock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace glyphory {

class ManualClock final : public Clock {
public:
    explicit ManualClock(double uptime = 1000, Date wall = Date::fromUnixSeconds(1.8e9));
    ~ManualClock() override;

    double uptime() const override;
    Date wallNow() const override;
    Scheduled schedule(double after, std::function<void()> callback) const override;

    // Moves both clocks forward by `seconds` (0 runs what is due now), running due timers.
    void advance(double seconds);
    void setWallNow(Date date);
    // Timers scheduled and neither run nor cancelled.
    std::size_t pendingTimers() const;
    // When the earliest pending timer is due; none without one.
    std::optional<double> nextDue() const;

private:
    using Key = std::pair<double, std::uint64_t>; // due time, then the order of scheduling
    struct Timers {
        std::mutex lock; // guards the fields below
        std::map<Key, std::function<void()>> due;
        std::uint64_t next = 0;
    };

    mutable std::mutex m_mutex;
    double m_uptime; // guarded by m_mutex
    Date m_wall; // guarded by m_mutex
    // Shared with the handles, so a handle that outlives the clock cancels nothing.
    std::shared_ptr<Timers> m_timers = std::make_shared<Timers>();
};

} // namespace glyphory
