#pragma once
// The photo pane's ink as stroke planes: one small image per recent stroke, cropped to its ink
// and placed on the canvas, which the stage poses and lifts off the photo card on its own. At
// most 23 recent strokes get a plane each; older ones collapse into one plane, drawn afresh from
// their ink (renderers made for long lessons) or composed from their planes. Planes of settled
// strokes and merged planes of settled histories are cached, so a frame that only adds ink to
// one stroke redraws one plane.
//
// Threads: any number of threads may ask one instance at once. The pixel scale is passed to
// every call; one lock guards the caches and the committed memo, held only around a single
// lookup or store, never while drawing (two threads missing one key both draw; the later store
// wins). Failures leave a stroke without a plane; nothing throws.

#include "render/scene/FrameState.h"
#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderLayers.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace glyphory::flat {

class StrokePlanes final {
public:
    static constexpr int singlePlanes = 23; // recent strokes with a plane of their own
    static constexpr int committedFrom = 25; // photo strokes from which history is committed
    static constexpr int mergedAbove = 24; // planes beyond which older ones are merged
    static constexpr double riseSeconds = 0.6; // a plane rises fully in this long
    static constexpr double inkMargin = 24; // points kept around a stroke's ink
    static constexpr std::int64_t planeBudget = 48 << 20;
    static constexpr std::int64_t mergedBudget = 32 << 20;

    // `cacheSourceInk`: the renderer draws pen ink from canonical images (long lessons); its
    // planes then do too, and 25 or more photo strokes commit their history into one plane.
    explicit StrokePlanes(bool cacheSourceInk);
    ~StrokePlanes();
    StrokePlanes(const StrokePlanes&) = delete;
    StrokePlanes& operator=(const StrokePlanes&) = delete;

    // The planes of the frame's photo strokes in drawing order at `scale` pixels per point;
    // empty without a photo rectangle over one point a side or without photo strokes.
    std::vector<StrokeLayer> planes(const FrameState& frame, const RenderCanvas& canvas, double scale);

    // Bitmaps drawn so far (single, committed and merged planes): how much a frame redrew.
    std::int64_t planesDrawn() const;

    // Where the pixels with alpha lie in `image` (x, y, width, height); none when none has.
    static std::optional<QRect> inkPixelBounds(const QImage& image);
    // The pen "dashed" or the `mistake` role: ink whose dashes march and is never cached.
    static bool isDashed(const Stroke& stroke);

    struct State;

private:
    std::unique_ptr<State> m_state;
};

// While the viewport moves (the frame has motion samples), each plane grown by 2.5 % of the
// photo pane's smaller side and blurred along the motion like the base picture.
void widenForMotion(std::vector<StrokeLayer>& planes, const FrameState& frame);

} // namespace glyphory::flat
