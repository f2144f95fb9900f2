#pragma once
// The one time base of live work: the machine's monotonic uptime in seconds. Link sender
// times, clock samples and live recording stamps all use it.

#include <cstdint>

namespace glyphory {

struct SessionClock {
    // Seconds of CLOCK_MONOTONIC (never adjusted, does not jump with wall-clock changes).
    static double now();
    // Host ticks are nanoseconds of the same clock here (a time base of 1/1); the general form
    // numerator × ticks ÷ denominator ÷ 1e9 is kept for callers that carry another base.
    static double seconds(
        std::uint64_t hostTicks, std::uint32_t numerator = 1, std::uint32_t denominator = 1);
};

} // namespace glyphory
