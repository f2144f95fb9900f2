#pragma once
// How far a lesson has progressed inside its recorded gestures at a lesson time: which strokes
// show and how much of each is drawn, which span of a captured web page is in view, and when a
// note page carries ink at all. Pure functions over time-sorted lists; any thread.

#include "core/lesson/Ink.h"
#include "core/lesson/TimelineSamples.h"
#include "render/scene/FrameState.h"

#include <utility>
#include <vector>

namespace glyphory::scene {

// The strokes begun by t (the list sorted by tStart), in order, without those erased by t and
// pointer gestures more than 0.5 s past their end; each with the share of its points due at t
// (1 from tEnd on) and, for pointer strokes, the seconds since its latest due point.
std::vector<VisibleStroke> visibleStrokes(const std::vector<Stroke>& strokes, double t);

struct WebScroll {
    double scrollY = 0;
    double viewportHeight = 0;
    bool operator==(const WebScroll&) const = default;
};

// The visible span of a web page at t, in page units. The viewport height is the stable height
// when above 1, else the sample's when above 1, else the fallback, kept within 1…max(page, 1);
// the scroll position slides between samples at most 0.25 s apart and stays on the page.
WebScroll webScroll(const std::vector<WebScrollSample>& samples, double t, double pageHeight,
    double fallbackHeight, double stableHeight);

// Spans of lesson time during which a page carries ink (start, end), ascending and merged; an
// end of +∞ means the ink is never erased.
using InkIntervals = std::vector<std::pair<double, double>>;
// The intervals of one page's strokes (sorted by tStart): pointer strokes and strokes without
// points carry none.
InkIntervals inkIntervals(const std::vector<Stroke>& strokes);
// Whether an interval holds t (its start at most t, its end after t).
bool hasInkAt(const InkIntervals& intervals, double t);

} // namespace glyphory::scene
