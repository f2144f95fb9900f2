#pragma once
// Rounding lesson numbers to whole ones (pixel sizes, video frame indexes, scroll positions,
// crop keys): halves away from zero, saturated to the 64-bit range, so a huge or broken value
// from a lesson file can neither wrap nor trap. A NaN rounds to 0.

#include <cmath>
#include <cstdint>
#include <limits>

namespace glyphory {

inline std::int64_t roundedSaturating(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = std::round(v); // halves away from zero
    // 2^63 is exactly representable; anything at or beyond it saturates.
    if (r >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

} // namespace glyphory
