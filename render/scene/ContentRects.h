#pragma once
// Where a frame's photo content lies on the canvas, unzoomed and under the viewport: what the
// flat renderer shows and the stage-fit samples measure. Pure functions; any thread.

#include "render/scene/FrameState.h"

#include <QRectF>

#include <optional>

namespace glyphory::scene {

// Where the photo's content lies on the canvas at zoom 1; none without a photo rectangle of at
// least one point a side.
std::optional<QRectF> fullPhotoContentRect(const FrameState& frame);
// The part of the content visible under the frame's viewport (the full rectangle for canvas
// pages, no or unusable viewports, and zooms that leave less than a point).
std::optional<QRectF> photoContentRect(const FrameState& frame);

} // namespace glyphory::scene
