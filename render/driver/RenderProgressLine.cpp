/*
 * Turns frame counts into progress text at a limited rate. The first update with a frame written
 * fixes a baseline of time and count, and later rates are averages from that baseline, not from
 * the previous line.
 */
#include "render/driver/RenderProgressLine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glyphory {

RenderProgressLine::RenderProgressLine(const Clock& clock)
    : m_clock(clock)
{ }

std::optional<std::string> RenderProgressLine::update(int64_t written, int64_t total)
{
    if (written <= 0 || total <= 0)
        return std::nullopt;
    const double now = m_clock.uptime();
    if (!m_first) {
        m_first = { now, written };
        m_lastLine = now;
        return format(written, total, 0);
    }
    if (now - m_lastLine < 1.0)
        return std::nullopt;
    m_lastLine = now;
    // With a baseline of 1 frame at 10 s, 121 frames at 14 s give 120 / 4 = 30 frames/s; of 721
    // frames, 600 remain, about 20 s.
    const double elapsed = now - m_first->first;
    return format(written, total, elapsed > 0 ? double(written - m_first->second) / elapsed : 0);
}

std::string RenderProgressLine::format(int64_t written, int64_t total, double framesPerSecond)
{
    // Keeps the remaining count from going negative; total itself must not be negative, which
    // update() ensures.
    written = std::clamp<int64_t>(written, 0, total);
    char line[160];
    if (framesPerSecond > 0 && std::isfinite(framesPerSecond)) {
        const double left = std::round(double(total - written) / framesPerSecond);
        std::snprintf(line, sizeof line, "frame %lld of %lld \u00b7 %.1f frames/s \u00b7 about %.0f s left",
            (long long)written, (long long)total, framesPerSecond, left);
    } else {
        std::snprintf(line, sizeof line, "frame %lld of %lld", (long long)written, (long long)total);
    }
    return line;
}

} // namespace glyphory
