/*
 * Reads the monotonic clock as seconds and converts tick counts to the same unit.
 */
#include "core/support/SessionClock.h"

#include <ctime>

namespace glyphory {

double SessionClock::now()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::uint64_t ns
        = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(ts.tv_nsec);
    return static_cast<double>(ns) / 1'000'000'000.0;
}

double SessionClock::seconds(std::uint64_t hostTicks, std::uint32_t numerator, std::uint32_t denominator)
{
    // Each factor becomes a double before multiplying, so large tick counts cannot overflow an
    // integer; 3,000,000,000 ticks at 1/1 give 3.0.
    return static_cast<double>(numerator) * static_cast<double>(hostTicks) / static_cast<double>(denominator)
        / 1'000'000'000.0;
}

} // namespace glyphory
