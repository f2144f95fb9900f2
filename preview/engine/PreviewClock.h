#pragma once
// The time the preview's transport and its silent players read, and the periodic ticks they run
// on. The system clock reads a core Clock and ticks with QTimer; the virtual clock moves only
// when told to (advance), firing the ticks that fall due in time order, so a transport trace or
// a test of "after 3 s of playback" runs in microseconds and reads exact times.
//
// Threads: main thread only (ticks are delivered there).

#include "core/support/Clock.h"

#include <functional>
#include <map>
#include <memory>

namespace glyphory::preview {

// A running periodic tick; destroying it stops the tick.
class PreviewTimer {
public:
    virtual ~PreviewTimer() = default;
};

class PreviewClock {
public:
    virtual ~PreviewClock() = default;
    // Monotonic seconds.
    virtual double now() const = 0;
    // Calls `tick` every `interval` seconds until the returned timer is destroyed.
    [[nodiscard]] virtual std::unique_ptr<PreviewTimer> every(double interval, std::function<void()> tick)
        = 0;
};

// Reads `clock`'s uptime; ticks with a precise QTimer on the calling thread's event loop.
class SystemPreviewClock final : public PreviewClock {
public:
    explicit SystemPreviewClock(const Clock& clock)
        : m_clock(clock)
    { }
    double now() const override { return m_clock.uptime(); }
    std::unique_ptr<PreviewTimer> every(double interval, std::function<void()> tick) override;

private:
    const Clock& m_clock;
};

// Time that moves only through advance().
class VirtualPreviewClock final : public PreviewClock {
public:
    double now() const override { return m_now; }
    std::unique_ptr<PreviewTimer> every(double interval, std::function<void()> tick) override;
    // Moves time forward by `seconds`, firing every tick that falls due on the way, each with
    // now() at its due time. A tick may start or stop timers.
    void advance(double seconds);

private:
    struct Entry {
        double interval = 0;
        double due = 0;
        std::function<void()> tick;
    };
    class Timer;
    double m_now = 0;
    std::uint64_t m_nextID = 1;
    std::map<std::uint64_t, Entry> m_entries;
};

} // namespace glyphory::preview
