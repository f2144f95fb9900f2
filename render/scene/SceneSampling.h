#pragma once
// The geometry and camera-like state of one frame, sampled from a lesson's recorded timelines:
// the pane layout, the viewport of a source or note page, the magnifier, and the short bursts
// of samples around a frame time that the compositors average into motion blur.
//
// Pure functions over time-sorted lists (SceneTimelines.h); any thread. "The count at x" of a
// list is the number of its entries whose time is at most x, so among equal times the last one
// applies.

#include "core/lesson/Ink.h"
#include "core/lesson/LookSettings.h"
#include "core/lesson/TimelineSamples.h"
#include "render/scene/PaneLayout.h"
#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderOptions.h"
#include "render/scene/SceneTimelines.h"
#include "render/scene/TallGeometry.h"

#include <QSizeF>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace glyphory::scene {

// Entries of a time-sorted list whose time is at most x (binary search; a NaN x counts none).
template<class T> std::size_t countAt(const std::vector<T>& list, double x)
{
    if (list.empty() || !(x == x))
        return 0;
    const auto it
        = std::upper_bound(list.begin(), list.end(), x, [](double v, const T& e) { return v < timeOf(e); });
    return std::size_t(it - list.begin());
}

// The largest rectangle of the size's proportions inside `r`, centred on it; `r` itself when
// either has a side of 0 or less.
QRectF fit(const QSizeF& size, const QRectF& r);
// The page of a canvas source inside `r`: aspect (width / height) 0.75 when absent; `r` itself
// for an aspect that is not above 0 or an empty `r`.
QRectF canvasPageRect(std::optional<double> aspect, const QRectF& r);
// `r` inset by `d` on every side; the null rectangle when it is narrower or lower than 2d.
QRectF insetRect(const QRectF& r, double d);

// Half a frame period: the shutter interval every motion burst spreads over.
double shutterInterval(const RenderCanvas& canvas);

// What the layout reads of a scene, fixed at loading.
struct LayoutInputs {
    const std::vector<LayoutSample>* layouts = nullptr; // sorted by t
    SelfiePlacement selfiePlacement = SelfiePlacement::edgeBottomLeft;
    LessonAspect aspect = LessonAspect::wide;
    RenderOptions::Orientation orientation = RenderOptions::Orientation::auto_;
    bool notesOnly = false;
    bool hasNoteStrokes = false;
    std::optional<double> notePageAspect;
    std::optional<TallGeometry> tall;
    RenderCanvas canvas;

    bool sidePanel() const;
};

// The split panes and notes-hidden progress of a frame, before its picture is known.
struct PaneSplit {
    QRectF photoPane;
    QRectF notePane;
    double notesHidden = 0; // 0 shown … 1 hidden
    bool portrait = false;
};

PaneSplit splitPanes(const LayoutInputs& in, double t, bool canvasSource);
// The finished layout: the card animation of the photo pane, the picture's rectangle (a canvas
// page for a canvas source) and the note page's rectangle.
PaneLayout finishLayout(const LayoutInputs& in, const PaneSplit& split, bool canvasSource,
    std::optional<double> canvasAspect, std::optional<QSizeF> pictureSize);

// The viewport of the current showing at t: the samples since `since` − 0.001 (all of them
// with `all`), interpolated briefly between close samples and eased into the next across
// longer gaps, then clamped so the visible window stays on the source.
std::optional<ViewportSample> viewportAt(
    const std::vector<ViewportSample>& samples, std::optional<double> since, bool all, double t);
// Six lookups evenly spread over [t − shutter/2, t + shutter/2]; lookups giving none are skipped.
std::vector<ViewportSample> viewportMotionSamples(const std::vector<ViewportSample>& samples,
    std::optional<double> since, bool all, double t, double shutter);
// The viewport motion of the shown source: empty when the viewport does not move across the
// shutter interval.
std::vector<ViewportSample> viewportMotion(const std::vector<ViewportSample>& samples,
    std::optional<double> since, bool all, double t, double shutter);
// A note page's motion burst: empty when still; shortened so the fastest page corner travels at
// most 40 pixels across it.
std::vector<ViewportSample> noteViewportMotion(const std::vector<ViewportSample>& pageSamples,
    const ViewportSample& current, double t, const QRectF& pageRect, const RenderCanvas& canvas);

// The magnifier at t (with `t` set to the asked time), or none when hidden or not yet shown.
std::optional<MagnifierSample> magnifierAt(const std::vector<MagnifierSample>& samples, double t);
// Six magnifier samples across the shutter interval, or none when it is hidden at any of them
// or barely moves.
std::vector<MagnifierSample> magnifierMotion(
    const std::vector<MagnifierSample>& samples, double t, double shutter);

} // namespace glyphory::scene
