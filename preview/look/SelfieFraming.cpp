/*
 * Works out how the camera picture fills its spot: the aspect from spotAspect shapes baseWindow,
 * whose result framedCrop uses to hold a crop inside the picture.
 */
#include "preview/look/SelfieFraming.h"

#include "render/stage/geometry/SelfieSpots.h"

#include <algorithm>

namespace glyphory::preview {

double spotAspect(
    SelfiePlacement placement, const QRectF& spot, std::optional<SelfieShape> shape, double imageAspect)
{
    if (isSidePanel(placement) && spot.height() > 0)
        return spot.width() / spot.height();
    return stage::selfieAspect(shape, imageAspect);
}

QRectF baseWindow(double c, double a)
{
    // A 16:9 picture in a square spot keeps its full height and the middle 0.5625 of its width,
    // from x = 0.21875.
    if (c > a)
        return QRectF((1 - a / c) / 2, 0, a / c, 1);
    return QRectF(0, (1 - c / a) / 2, 1, c / a);
}

SelfieCrop framedCrop(const QRectF& window, const SelfieCrop& crop)
{
    const SelfieCrop c = crop.clamped();
    // At zoom 2 a window 0.5625 wide has a half width of about 0.14, so cx stays within 0.14…0.86.
    const double halfWidth = window.width() / c.zoom / 2;
    const double halfHeight = window.height() / c.zoom / 2;
    const double cx = std::min(std::max(c.cx, halfWidth), 1 - halfWidth);
    const double cy = std::min(std::max(c.cy, halfHeight), 1 - halfHeight);
    return SelfieCrop { c.zoom, cx, cy }.clamped();
}

QRectF spotInView(const QRectF& spot, const QSizeF& canvas, const QSizeF& view)
{
    const double s = std::min(view.width() / canvas.width(), view.height() / canvas.height());
    return QRectF(spot.x() * s + (view.width() - canvas.width() * s) / 2,
        spot.y() * s + (view.height() - canvas.height() * s) / 2, spot.width() * s, spot.height() * s);
}

} // namespace glyphory::preview
