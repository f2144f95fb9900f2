#pragma once
// Ordering and grouping of a lesson's recorded timelines, as the lesson scene prepares them.
// Pure functions; any thread.

#include "core/lesson/Ink.h"
#include "core/lesson/Sources.h"
#include "core/lesson/TimelineSamples.h"
#include "render/media/TimeOrder.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

namespace glyphory::scene {

// Time order and grouping by source are the media room's (TimeOrder.h).
using media::groupedBySource;
using media::sortedByTime;
using media::timeOf;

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
