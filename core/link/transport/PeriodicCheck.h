#pragma once
// A check run every `period` seconds of a clock on its owner's thread while started. The clock's
// timer fires wherever the clock runs it (a hand-moved clock: on the thread that moves it); it
// re-arms itself under a lock, so every check that falls due inside one move of a hand clock still
// happens, and posts the check to the owner's thread, where a destroyed owner drops it.

#include "core/support/Clock.h"

#include <QObject>

#include <functional>
#include <mutex>

namespace glyphory {

class PeriodicCheck {
public:
    PeriodicCheck(const Clock& clock, double period, QObject& owner, std::function<void()> check)
        : m_clock(clock)
        , m_period(period)
        , m_owner(owner)
        , m_check(std::move(check))
    { }
    PeriodicCheck(const PeriodicCheck&) = delete;
    PeriodicCheck& operator=(const PeriodicCheck&) = delete;

    void start();
    void stop();

private:
    void scheduleLocked();

    const Clock& m_clock;
    const double m_period;
    QObject& m_owner;
    const std::function<void()> m_check;
    std::mutex m_lock;
    bool m_running = false; // guarded by m_lock
    Clock::Scheduled m_next; // guarded by m_lock
};

} // namespace glyphory
