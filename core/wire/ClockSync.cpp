/*
 * Stores ping/pong samples and computes each estimate afresh from them on every call, so nothing
 * derived can go stale. The offset, median and jitter read the tail of the window, while the drift
 * fits a line through all of it.
 */
#include "core/wire/ClockSync.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace glyphory {
namespace {

std::vector<double> recentDelays(const std::deque<ClockSyncEstimator::Entry>& entries)
{
    // The sizes are unsigned, so a plain subtraction would wrap with fewer than 8 entries; 20
    // entries give 12.
    const std::size_t first = entries.size() > ClockSyncEstimator::recentSize
        ? entries.size() - ClockSyncEstimator::recentSize
        : 0;
    std::vector<double> delays;
    delays.reserve(entries.size() - first);
    // Arrival order matters to jitter(); medianDelay() sorts its own copy.
    for (std::size_t i = first; i < entries.size(); ++i)
        delays.push_back(entries[i].sample.delay());
    return delays;
}

} // namespace

void ClockSyncEstimator::add(const ClockSample& sample, double localTime)
{
    entries.push_back({ sample, localTime });
    while (entries.size() > windowSize)
        entries.pop_front();
}

std::optional<double> ClockSyncEstimator::bestOffset() const
{
    if (entries.empty())
        return std::nullopt;
    const std::size_t first = entries.size() > recentSize ? entries.size() - recentSize : 0;
    std::size_t best = first;
    // The offset assumes equal travel time both ways and can err by half the delay, so the
    // smallest delay bounds the error tightest.
    for (std::size_t i = first + 1; i < entries.size(); ++i)
        if (entries[i].sample.delay() < entries[best].sample.delay())
            best = i;
    return entries[best].sample.offset();
}

std::optional<double> ClockSyncEstimator::medianDelay() const
{
    if (entries.empty())
        return std::nullopt;
    std::vector<double> delays = recentDelays(entries);
    std::sort(delays.begin(), delays.end());
    const std::size_t n = delays.size();
    if (n % 2 == 1)
        return delays[n / 2];
    // Delays of 10, 20, 30 and 50 ms give 25 ms.
    return (delays[n / 2 - 1] + delays[n / 2]) / 2;
}

std::optional<double> ClockSyncEstimator::jitter() const
{
    const std::vector<double> delays = recentDelays(entries);
    if (delays.size() < 2)
        return std::nullopt;
    double sum = 0;
    // Delays of 10, 14 and 11 ms give (4 + 3) / 2 = 3.5 ms.
    for (std::size_t i = 0; i + 1 < delays.size(); ++i)
        sum += std::abs(delays[i + 1] - delays[i]);
    return sum / static_cast<double>(delays.size() - 1);
}

std::optional<double> ClockSyncEstimator::driftPPM() const
{
    if (entries.size() < 4)
        return std::nullopt;
    const auto n = static_cast<double>(entries.size());
    double meanX = 0;
    double meanY = 0;
    for (const Entry& e : entries) {
        meanX += e.localTime;
        meanY += e.sample.offset();
    }
    meanX /= n;
    meanY /= n;
    double sxy = 0;
    double sxx = 0;
    for (const Entry& e : entries) {
        const double dx = e.localTime - meanX;
        sxy += dx * (e.sample.offset() - meanY);
        sxx += dx * dx;
    }
    // Written negated so that a NaN is turned away too, not just a zero divisor.
    if (!(sxx > 0))
        return std::nullopt;
    // An offset growing steadily by 0.001 s over 100 s gives 10.
    return sxy / sxx * 1'000'000.0;
}

} // namespace glyphory
