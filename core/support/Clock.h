#pragma once
// The clock that timed work reads, so that a test of "after 10 s" can move time by hand.
//
// uptime() is monotonic seconds (never adjusted; what spacing and throttling measure);
// wallNow() is calendar time (what file dates are compared with). Any thread may call.

#include "core/support/Date.h"

namespace glyphory {

class Clock {
public:
    virtual ~Clock() = default;
    virtual double uptime() const = 0;
    virtual Date wallNow() const = 0;

    // The machine's clocks (the monotonic clock SessionClock reads, and Date::now); one instance
    // for the run.
    static Clock& system();
};

} // namespace glyphory
