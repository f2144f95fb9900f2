/*
 * Reduces a frame's state to values that can be compared, so that a frame whose signature equals
 * the previous one can repeat its picture. FrameSignature covers the strokes and the views they
 * are seen through; StageSignature contains one and adds what else the composite shows, such as
 * photo, shadows, swipe and selfie. An empty result means the frame must be drawn, and an empty
 * flat signature makes the stage one empty too.
 */
#include "render/pipeline/FrameSignature.h"

#include "render/scene/PaneLayout.h"

#include <cmath>

namespace glyphory {

namespace {

ViewportKey keyOf(const ViewportSample& v)
{
    return { v.zoom, v.cx, v.cy };
}

MagnifierKey keyOf(const MagnifierSample& m)
{
    return { m.x, m.y, m.zoom, m.radius };
}

// Strokes whose look changes while nothing else does: they are drawn on every frame.
bool alwaysDrawn(const VisibleStroke& v)
{
    // One such stroke, say at progress 0.99, leaves the whole frame without a signature.
    return v.progress < 1.0 || v.stroke.isPointer || v.stroke.style.penID == "dashed"
        || v.stroke.colourRole == ColourRole::mistake;
}

std::vector<Uuid> idsOf(const std::vector<VisibleStroke>& strokes)
{
    std::vector<Uuid> ids;
    ids.reserve(strokes.size());
    for (const auto& v : strokes)
        ids.push_back(v.stroke.id);
    return ids;
}

} // namespace

std::optional<FrameSignature> FrameSignature::of(const FrameState& state)
{
    for (const auto* strokes : { &state.photoStrokes, &state.noteStrokes })
        for (const auto& v : *strokes)
            if (alwaysDrawn(v))
                return std::nullopt;
    FrameSignature s;
    s.sourceID = state.sourceID;
    s.videoFrame = state.videoFrame;
    s.layout = state.layout;
    if (state.viewport)
        s.viewport = keyOf(*state.viewport);
    if (state.noteViewport)
        s.noteViewport = keyOf(*state.noteViewport);
    for (const auto& v : state.noteViewportMotion)
        s.noteViewportMotion.push_back(keyOf(v));
    if (state.magnifier)
        s.magnifier = keyOf(*state.magnifier);
    s.notePageID = state.notePageID;
    s.photoStrokes = idsOf(state.photoStrokes);
    s.noteStrokes = idsOf(state.noteStrokes);
    // Whole units only: a scroll from 100.2 to 100.4 keeps the signature, one from 100.4 to 100.6
    // changes it.
    if (state.webWindow) // std::round: halves away from zero
        s.web = std::vector<double> { std::round(state.webWindow->scrollY),
            std::round(state.webWindow->pageHeight), std::round(state.webWindow->viewportHeight) };
    return s;
}

std::optional<int64_t> alignedPixelCount(int64_t length, double scale, bool even)
{
    const double product = std::round(double(length) * scale);
    // Converting a double that int64_t cannot hold is undefined; 2^63 is itself too large, while
    // -2^63 still fits.
    if (!std::isfinite(product) || product >= 9223372036854775808.0 || product < -9223372036854775808.0)
        return std::nullopt;
    const int64_t n = int64_t(product);
    const int64_t d = even ? 2 : 3;
    // The division drops the remainder towards zero: 47 gives 46 when even and 45 otherwise.
    return n / d * d;
}

std::optional<StageSignature> StageSignature::of(const FrameState& state, int64_t fps)
{
    auto flat = FrameSignature::of(state);
    if (!flat)
        return std::nullopt;
    // Here the result is a frame count, fps times t. At 30 fps without a selfie, counts 45, 46 and
    // 47 all give tick 45, so even a still stage is redrawn every third frame; with a selfie,
    // every second.
    const auto tick = alignedPixelCount(fps, state.t, state.selfie.has_value());
    if (!tick)
        return std::nullopt; // a broken time: the frame is simply drawn anew
    StageSignature s;
    if (state.swipe) {
        std::optional<FrameSignature> from;
        if (state.swipe->from)
            from = FrameSignature::of(state.swipe->from->frame);
        // When the leaving frame is missing or has no signature, the current flat one stands in
        // for it.
        s.swipe = SwipeKey { state.swipe->progress, state.swipe->speed, from ? *from : *flat };
    }
    // Moved only now, because the swipe key above may copy it.
    s.flat = std::move(*flat);
    if (state.photo)
        s.photo = ImageIdentity(*state.photo);
    s.photoContent = state.photoContent;
    s.selfiePlacement = state.selfiePlacement;
    s.stageStyle = state.stageStyle;
    s.cardShadow = state.cardShadow;
    s.inkShadow = state.inkShadow;
    for (const auto& m : state.magnifierMotion)
        s.loupeMotion.push_back(keyOf(m));
    s.transition = state.transition;
    s.stageTick = *tick;
    if (state.selfie)
        s.selfie = ImageIdentity(*state.selfie);
    return s;
}

// Each member that of() fills has to be compared here: one left out would let a changed stage
// repeat the previous composite.
bool StageSignature::operator==(const StageSignature& o) const
{
    // Rectangles compare exactly (QRectF's own == is fuzzy).
    return flat == o.flat && photo == o.photo && sameRect(photoContent, o.photoContent)
        && selfiePlacement == o.selfiePlacement && stageStyle == o.stageStyle && cardShadow == o.cardShadow
        && inkShadow == o.inkShadow && loupeMotion == o.loupeMotion && swipe == o.swipe
        && transition == o.transition && stageTick == o.stageTick && selfie == o.selfie;
}

} // namespace glyphory
