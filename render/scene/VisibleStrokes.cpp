/*
 * Works out which ink and which part of a web page show at a lesson time. Stroke and scroll lists
 * must be sorted by time, because the entries due are found by binary search. For the plain
 * question whether ink is present, strokes are first merged into ascending, disjoint intervals,
 * and the lookup relies on that order.
 */
#include "render/scene/VisibleStrokes.h"

#include "render/scene/SceneSampling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glyphory::scene {

namespace {

constexpr double pointerLinger = 0.5; // seconds a pointer gesture stays after it ends
constexpr double scrollGlide = 0.25; // longest gap across which the scroll position slides

// Due points of a stroke at t. Points normally come in time order; a stroke whose points do not
// is counted one by one, so the share still stays within 0…1.
std::size_t duePoints(const std::vector<StrokePoint>& points, double t)
{
    if (std::is_sorted(points.begin(), points.end(),
            [](const StrokePoint& a, const StrokePoint& b) { return a.t < b.t; }))
        return countAt(points, t);
    return std::size_t(
        std::count_if(points.begin(), points.end(), [t](const StrokePoint& p) { return p.t <= t; }));
}

} // namespace

std::vector<VisibleStroke> visibleStrokes(const std::vector<Stroke>& strokes, double t)
{
    std::vector<VisibleStroke> out;
    const std::size_t n = countAt(strokes, t);
    for (std::size_t i = 0; i < n; ++i) {
        const Stroke& s = strokes[i];
        // Removal takes effect at its exact time, while a pointer gesture is still shown at
        // exactly its end plus the linger.
        if (s.tRemoved && t >= *s.tRemoved)
            continue;
        if (s.isPointer && t > s.tEnd + pointerLinger)
            continue;
        const std::size_t g = s.points.size();
        const std::size_t k = g > 0 ? duePoints(s.points, t) : 0;
        // A stroke with no due point is still returned, with progress 0. With 3 of 12 points due
        // it is 0.25, and from tEnd on it is 1 whatever the point times say.
        double progress = t >= s.tEnd ? 1 : 0;
        if (k >= 1 && t < s.tEnd)
            progress = double(k) / double(g);
        double age = 0;
        if (s.isPointer) {
            // The latest due point; with unordered points the largest due time.
            double b = s.tStart;
            if (k >= 1) {
                b = -std::numeric_limits<double>::infinity();
                for (const StrokePoint& p : s.points)
                    if (p.t <= t)
                        b = std::max(b, p.t);
            }
            age = std::max(t - b, 0.0);
        }
        out.push_back(VisibleStroke { s, progress, age });
    }
    return out;
}

WebScroll webScroll(const std::vector<WebScrollSample>& samples, double t, double pageHeight,
    double fallbackHeight, double stableHeight)
{
    const std::size_t k = countAt(samples, t);
    // Before the first sample its values are used already, but without sliding, since that needs k
    // >= 1.
    const WebScrollSample* used = samples.empty() ? nullptr : &samples[k >= 1 ? k - 1 : 0];

    double h = fallbackHeight;
    if (stableHeight > 1)
        h = stableHeight;
    else if (used && used->viewportHeight > 1)
        h = used->viewportHeight;
    const double page = std::max(pageHeight, 1.0);
    h = std::min(std::max(h, 1.0), page); // a NaN fallback ends as the page height
    if (!(h == h))
        h = page;

    double y = 0;
    if (used) {
        y = used->scrollY;
        // Samples at 2.0 and 2.2 with scrollY 100 and 300 give 200 at t = 2.1. Across a gap longer
        // than the glide the position holds until the next sample and then jumps.
        if (k >= 1 && k < samples.size()) {
            const WebScrollSample& next = samples[k];
            const double g = next.t - used->t;
            if (g > 0 && g <= scrollGlide)
                y += (next.scrollY - y) * (t - used->t) / g;
        }
    }
    // This must come before the clamp, because min and max would let a NaN through.
    if (!std::isfinite(y))
        y = 0;
    // A page of 3000 with a window of 800 scrolls to 2200 at most, and a page no higher than its
    // window stays at 0.
    y = std::min(std::max(y, 0.0), std::max(pageHeight - h, 0.0));
    return { y, h };
}

InkIntervals inkIntervals(const std::vector<Stroke>& strokes)
{
    InkIntervals out;
    for (const Stroke& s : strokes) {
        if (s.isPointer || s.points.empty())
            continue;
        // Ink counts from its first point when that comes after the stroke's start, as nothing is
        // drawn earlier.
        const double start = std::max(s.tStart, s.points.front().t);
        const double end = s.tRemoved ? *s.tRemoved : std::numeric_limits<double>::infinity();
        if (!(end > start))
            continue;
        // Only the last interval is compared, so strokes should come in order of start. Ink over 2
        // to 5 and 4 to 8 becomes 2 to 8; a stroke never removed extends it to infinity.
        if (!out.empty() && out.back().second >= start)
            out.back().second = std::max(out.back().second, end);
        else
            out.emplace_back(start, end);
    }
    return out;
}

bool hasInkAt(const InkIntervals& intervals, double t)
{
    const auto it = std::upper_bound(intervals.begin(), intervals.end(), t,
        [](double v, const std::pair<double, double>& e) { return v < e.first; });
    if (it == intervals.begin())
        return false;
    // The interval found is the last one starting at or before t. Its end is exclusive, matching
    // the removal test for visible strokes: 2 to 8 has ink at 2 but not at 8.
    return std::prev(it)->second > t;
}

} // namespace glyphory::scene
