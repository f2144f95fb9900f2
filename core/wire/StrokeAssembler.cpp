/*
 * Collects stroke messages by stroke id until the end arrives, then hands over the finished
 * stroke. Begin and append first clear idle strokes, then go through touch, which finds or creates
 * the entry and renews its time; end clears idle strokes and removes the entry. m_pointsHeld must
 * equal the number of points in all entries, so each removal adjusts it.
 */
#include "core/wire/StrokeAssembler.h"

#include "core/wire/LinkLog.h"

#include <QLoggingCategory>

#include <algorithm>

namespace glyphory {

StrokeAssembler::StrokeAssembler(StrokeAssemblerLimits limits, const Clock& clock)
    : m_limits(limits)
    , m_clock(&clock)
{ }

void StrokeAssembler::begin(const StrokeBeginPayload& payload)
{
    const double now = m_clock->uptime();
    // Runs before touch, so a stroke that has been idle too long is dropped even when this message
    // is its own, and the begin opens an empty entry.
    dropIdle(now);
    touch(payload.strokeID, now).begin = payload;
}

void StrokeAssembler::append(const StrokePointPayload& payload, double t)
{
    const double now = m_clock->uptime();
    dropIdle(now);
    // The reference stays valid through the loop below: dropQuietest spares this id, and erasing
    // other entries of an unordered_map does not move this one.
    InProgress& stroke = touch(payload.strokeID, now);
    if (stroke.points.size() >= m_limits.maxPointsPerStroke) {
        ++m_droppedPoints;
        if (!stroke.warnedFull) {
            stroke.warnedFull = true;
            qCWarning(linkLog, "Stroke %s reached %zu points; ignoring further points",
                payload.strokeID.toString().c_str(), m_limits.maxPointsPerStroke);
        }
        return;
    }
    // A loop, because the dropped stroke may have held no points at all. When no other stroke is
    // left to drop, the new point is discarded instead.
    while (m_pointsHeld >= m_limits.maxPointsInAll) {
        if (!dropQuietest(payload.strokeID)) {
            ++m_droppedPoints;
            return;
        }
    }
    StrokePoint point = payload.point;
    point.t = t;
    stroke.points.push_back(point);
    ++m_pointsHeld;
}

std::optional<Stroke> StrokeAssembler::end(const Uuid& strokeID)
{
    dropIdle(m_clock->uptime());
    const auto it = m_strokes.find(strokeID);
    if (it == m_strokes.end())
        return std::nullopt;
    InProgress taken = std::move(it->second);
    // Points taken out here leave the held count but are not counted as dropped, even when the
    // begin is missing.
    m_pointsHeld -= taken.points.size();
    m_strokes.erase(it);
    if (!taken.begin)
        return std::nullopt;
    // Stable, so points with equal times keep their order of arrival.
    std::stable_sort(taken.points.begin(), taken.points.end(),
        [](const StrokePoint& a, const StrokePoint& b) { return a.t < b.t; });
    const StrokeBeginPayload& b = *taken.begin;
    return Stroke::make(b.strokeID, b.sourceID, std::move(taken.points), b.colourRole, b.style,
        StrokeOrigin::iPadApp, b.isPointer, b.pane);
}

// The dropped counters keep their totals.
void StrokeAssembler::reset()
{
    m_strokes.clear();
    m_pointsHeld = 0;
}

StrokeAssembler::InProgress& StrokeAssembler::touch(const Uuid& id, double now)
{
    auto it = m_strokes.find(id);
    if (it == m_strokes.end()) {
        // Ends once there is room or nothing is left to drop. With the cap at 64 and 64 held, one
        // stroke goes and the new one makes 64 again.
        while (m_strokes.size() >= m_limits.maxStrokesInProgress && dropQuietest(id)) { }
        it = m_strokes.emplace(id, InProgress {}).first;
    }
    it->second.lastHeard = now;
    return it->second;
}

void StrokeAssembler::dropIdle(double now)
{
    for (auto it = m_strokes.begin(); it != m_strokes.end();) {
        // Taken before the drop, which invalidates the iterator to the erased entry.
        const auto next = std::next(it);
        // With a limit of 120, a stroke last heard at 10 is dropped from 130 on.
        if (now - it->second.lastHeard >= m_limits.idleSeconds) {
            qCInfo(linkLog, "Dropping stroke %s: no message for %.0f s", it->first.toString().c_str(),
                now - it->second.lastHeard);
            drop(it);
        }
        it = next;
    }
}

bool StrokeAssembler::dropQuietest(const Uuid& keep)
{
    auto quietest = m_strokes.end();
    for (auto it = m_strokes.begin(); it != m_strokes.end(); ++it) {
        if (it->first == keep)
            continue;
        if (quietest == m_strokes.end() || it->second.lastHeard < quietest->second.lastHeard)
            quietest = it;
    }
    if (quietest == m_strokes.end())
        return false;
    qCInfo(linkLog, "Dropping stroke %s to stay within the assembler's limits",
        quietest->first.toString().c_str());
    drop(quietest);
    return true;
}

void StrokeAssembler::drop(std::unordered_map<Uuid, InProgress>::iterator it)
{
    // Both counters read the entry, so they must be updated before it is erased.
    m_pointsHeld -= it->second.points.size();
    m_droppedPoints += it->second.points.size();
    ++m_droppedStrokes;
    m_strokes.erase(it);
}

} // namespace glyphory
