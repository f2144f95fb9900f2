#pragma once
// Where things of one frame lie on the canvas (the photo content unzoomed and under the
// viewport, the loupe, the viewport's transform) and the flipped offscreen raster every flat
// raster is drawn into. Pure functions of their arguments; any thread.

#include "render/scene/ContentRects.h"
#include "render/scene/FrameState.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <functional>
#include <optional>

namespace glyphory::flat {

// The viewport's zoom when finite and above 0, else 1.
double effectiveZoom(const std::optional<ViewportSample>& viewport);

// The transform showing the point (cx, cy) of `content` (unit coordinates) at the middle of
// `shown`, magnified by the zoom; identity when the zoom is not finite or not above 0.
QTransform viewportTransform(const QRectF& content, const QRectF& shown, const ViewportSample& viewport);

// The photo content unzoomed and under the viewport (the scene's rule).
using scene::fullPhotoContentRect;
using scene::photoContentRect;

// A magnifier sample's lens on the canvas: its centre (under the photo viewport) and radius, in
// points. None when the sample is hidden, its zoom is not above 0, the frame has no photo
// rectangle of positive size, or a number of the sample or the lens is not finite. The radius
// is at least 4 points and, since nothing in a lesson bounds it, at most the photo pane's
// diagonal: a larger lens could show nothing more.
struct Lens {
    QPointF centre;
    double radius = 0;
    QRectF rect() const { return QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius); }
};
std::optional<Lens> lensOf(const FrameState& frame, const MagnifierSample& sample);

// The whole-point rectangle the magnifier lens needs, grown by 40 points and kept inside the
// photo pane; null when no sample shows a lens.
QRectF loupeRect(const FrameState& frame);

// Pixel side of `points` at `scale`: max(1, round(points × scale)), clamped to `limit`; none
// when the product is not finite or beyond the limit.
std::optional<int> pixelSide(double points, double scale, int limit = 32768);

// A premultiplied ARGB32 image over pixel memory the flat rasters let go (or new memory), its
// pixels left as they were: the caller writes every one.
QImage recycledRaster(int width, int height);
// image.copy(pixels) over the same recycled memory.
QImage recycledCopy(const QImage& image, const QRect& pixels);

// A transparent premultiplied ARGB32 raster of width × height points at `scale`, with `draw`
// given a painter in points, y downward. None when the size is unusable or the allocation fails.
std::optional<QImage> offscreenRaster(
    double width, double height, double scale, const std::function<void(QPainter&)>& draw);

} // namespace glyphory::flat
