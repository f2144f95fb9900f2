#include "core/wire/SendWatchdog.h"

#include <algorithm>

namespace glyphory {

void LinkSendWatchdog::recordQueued(double now)
{
    if (pendingCount == 0)
        pendingSince = now;
    ++pendingCount;
}

void LinkSendWatchdog::recordWritten(double now)
{
    if (pendingCount <= 0)
        return;
    --pendingCount;
    lastWrite = now;
    if (pendingCount == 0)
        pendingSince.reset();
}

std::optional<double> LinkSendWatchdog::stalledSeconds(double now) const
{
    if (pendingCount <= 0 || !pendingSince)
        return std::nullopt;
    // A completion before the current run of pending writes began says nothing about it.
    const double progress = lastWrite ? std::max(*pendingSince, *lastWrite) : *pendingSince;
    return now - progress;
}

} // namespace glyphory
