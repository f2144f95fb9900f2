#pragma once
// The export service's sense of time: a monotonic clock and a sleep on it. The service's
// pumps (0.25 s), throttle (0.5 s), paused delivery polls (50 ms) and lesson wait (600 s) all
// read it, so a test moves time by hand instead of sleeping.
//
// Main thread only; a sleep resumes on the main thread.

#include "core/support/Clock.h"

#include <QCoroTask>

namespace glyphory {

class ExportTimers {
public:
    virtual ~ExportTimers() = default;
    virtual double now() const = 0;
    // Completes once `seconds` have passed. A sleeper that is no longer wanted checks that for
    // itself when it wakes.
    virtual QCoro::Task<void> sleep(double seconds) = 0;

    // The machine's clock (Clock::system) and Qt timers; one instance for the run.
    static ExportTimers& system();
};

} // namespace glyphory
