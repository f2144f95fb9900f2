/*
 * Splits recorded strokes by the pane they belong to and reduces other recordings to the values a
 * scene needs. The filters copy what they keep in input order, so a list sorted by time stays
 * sorted for later binary searches.
 */
#include "render/scene/SceneTimelines.h"

namespace glyphory::scene {

std::vector<Stroke> photoStrokes(const std::vector<Stroke>& strokes)
{
    std::vector<Stroke> out;
    std::copy_if(strokes.begin(), strokes.end(), std::back_inserter(out),
        [](const Stroke& s) { return std::holds_alternative<PhotoPane>(s.pane); });
    return out;
}

std::vector<Stroke> noteStrokes(const std::vector<Stroke>& strokes)
{
    std::vector<Stroke> out;
    std::copy_if(strokes.begin(), strokes.end(), std::back_inserter(out),
        [](const Stroke& s) { return std::holds_alternative<NotePane>(s.pane); });
    return out;
}

std::vector<double> audioStartTimes(const std::vector<AudioSegment>& segments)
{
    std::vector<double> out;
    out.reserve(segments.size());
    for (const auto& s : segments)
        out.push_back(s.startT);
    return out;
}

std::optional<double> stableViewportHeight(const std::vector<WebScrollSample>& samples)
{
    std::optional<double> best;
    // A NaN height fails the comparisons, and heights of 1 or less are skipped: 0, 800 and 640
    // give 800.
    for (const auto& s : samples)
        if (s.viewportHeight > 1 && std::isfinite(s.viewportHeight) && (!best || s.viewportHeight > *best))
            best = s.viewportHeight;
    return best;
}

std::optional<std::vector<ViewportSample>> viewportSamples(
    const std::optional<std::vector<ViewportSample>>& samples, double since, bool all)
{
    if (!samples)
        return std::nullopt;
    // An empty list passes through here as an empty list, whereas the filter below turns an empty
    // result into none.
    if (all)
        return samples;
    std::vector<ViewportSample> kept;
    // With since = 5, a sample at 4.9995 stays and one at 4.99 goes.
    for (const auto& s : *samples)
        if (s.t >= since - 0.001)
            kept.push_back(s);
    if (kept.empty())
        return std::nullopt;
    return kept;
}

} // namespace glyphory::scene
