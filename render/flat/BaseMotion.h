#pragma once
// The motion blur of the photo pane: while the photo viewport pans or zooms, six copies of a
// raster are moved to where each of the frame's six viewport samples shows the picture and
// averaged (premultiplied channels, bilinear sampling; a copy that does not cover a pixel adds
// transparent black). The smear is capped at 2.5 % of the photo pane's shorter side and skipped
// when it stays under a twentieth of a pixel.
//
// Stateless; any thread. Rows are split into bands over the shared row pool; the scratch rows
// and column tables are kept per thread and reused, so a steady render allocates only its output.

#include "render/scene/FrameState.h"

#include <QImage>
#include <QTransform>

#include <array>
#include <optional>

namespace glyphory::flat {

// One moved copy, in the image's pixels with y downward: p' = s × p + (dx, dy).
struct MotionCopy {
    double s = 1;
    double dx = 0;
    double dy = 0;
};

// The six copies for a raster covering `target` (points); none when the frame is not to be
// blurred (not six samples, no viewport or photo rectangle, zoom not above 0, empty target,
// smear under 0.05 pixel).
std::optional<std::array<MotionCopy, 6>> motionCopies(
    const FrameState& frame, const QRectF& target, double pixelsPerPoint);

// The average of six moved copies of `image` (premultiplied ARGB32) over the pixel rectangle
// `region` (the rest is copied unchanged). `bands` 1 keeps the work on the calling thread; any
// other value splits the rows over the shared row pool.
QImage averageCopies(
    const QImage& image, const std::array<MotionCopy, 6>& copies, const QRect& region, int bands = 0);

// The blur of a raster covering `target`, only inside `clip` when given; the very input image
// when nothing is to be done.
QImage applyBaseMotion(
    const QImage& image, const FrameState& frame, const std::optional<QRectF>& clip, const QRectF& target);

} // namespace glyphory::flat
