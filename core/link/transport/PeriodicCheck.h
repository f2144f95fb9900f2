#pragma once
// A check run every `period` seconds of a clock on its owner's thread while started. The clock
// runs its timers wherever it runs them (a hand-moved clock: on the thread that moves it), so each
// run is posted to the owner's thread, where a destroyed owner drops it. A run already posted when
// stop() is called still arrives: the check looks for itself whether it is still wanted.
//
// Threads: start() and stop() on the owner's thread.

#include "core/support/Clock.h"

#include <QObject>

#include <functional>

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
    void stop() { m_runs.cancel(); }

private:
    const Clock& m_clock;
    const double m_period;
    QObject& m_owner;
    const std::function<void()> m_check;
    Clock::Scheduled m_runs;
};

} // namespace glyphory
