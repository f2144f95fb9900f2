#pragma once
// Lesson samples in time order and grouped by source: the scene's timelines and the source
// videos' sound read them alike. Pure functions; any thread.

#include "core/lesson/Ink.h"
#include "core/lesson/Sources.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace glyphory::media {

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

} // namespace glyphory::media
