#pragma once
// Ordering and grouping of a lesson's recorded timelines, as the lesson scene prepares them.
// Pure functions; any thread.

#include "core/lesson/Ink.h"
#include "core/lesson/Sources.h"
#include "core/lesson/TimelineSamples.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

namespace glyphory::scene {

inline double timeOf(const Stroke& s)
{
    return s.tStart;
}
template<class T> double timeOf(const T& v)
{
    return v.t;
}

// The list in ascending time (strokes by tStart), equal times keeping their order. Entries
// whose time is not finite are left out: they have no place on the lesson clock.
template<class T> std::vector<T> sortedByTime(std::vector<T> list)
{
    std::erase_if(list, [](const T& v) { return !std::isfinite(timeOf(v)); });
    std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return timeOf(a) < timeOf(b); });
    return list;
}

// Web scroll or video playback samples per source, each group in input order.
template<class T> std::unordered_map<Uuid, std::vector<T>> groupedBySource(const std::vector<T>& samples)
{
    std::unordered_map<Uuid, std::vector<T>> groups;
    for (const T& s : samples)
        groups[s.sourceID].push_back(s);
    return groups;
}

std::vector<Stroke> photoStrokes(const std::vector<Stroke>& strokes);
std::vector<Stroke> noteStrokes(const std::vector<Stroke>& strokes);
std::vector<double> audioStartTimes(const std::vector<AudioSegment>& segments);

// The largest viewport height above 1 of one web source's samples, or none.
std::optional<double> stableViewportHeight(const std::vector<WebScrollSample>& samples);

// The viewport samples of the current showing of a source: none without samples; all of them
// when `all` is set; otherwise those at or after since − 0.001, or none when none are.
std::optional<std::vector<ViewportSample>> viewportSamples(
    const std::optional<std::vector<ViewportSample>>& samples, double since, bool all);

} // namespace glyphory::scene
