#pragma once
// A point in time as the tablet stores it: seconds (with fraction) since 2001-01-01 00:00:00 UTC.

#include <chrono>
#include <compare>

namespace glyphory {

struct Date {
    double secondsSinceReferenceDate = 0;

    // Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC.
    static constexpr double kReferenceFromUnix = 978307200.0;

    static Date now()
    {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        return { std::chrono::duration<double>(since).count() - kReferenceFromUnix };
    }
    static Date fromUnixSeconds(double seconds) { return { seconds - kReferenceFromUnix }; }
    double unixSeconds() const { return secondsSinceReferenceDate + kReferenceFromUnix; }

    auto operator<=>(const Date&) const = default;
};

} // namespace glyphory
