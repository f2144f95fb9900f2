#include "core/support/Clock.h"

#include <time.h>

namespace glyphory {

namespace {
class SystemClock final : public Clock {
public:
    // CLOCK_MONOTONIC, the base SessionClock reads too.
    double uptime() const override
    {
        timespec t {};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    Date wallNow() const override { return Date::now(); }
};
} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace glyphory
