/*
 * Maps the photo's unit content rectangle onto the canvas, then scales it by the viewport's zoom
 * and clips the result to the unzoomed rectangle.
 */
#include "render/scene/ContentRects.h"

#include <cmath>

namespace glyphory::scene {

std::optional<QRectF> fullPhotoContentRect(const FrameState& f)
{
    const auto& pr = f.layout.photoRect;
    // The negated comparisons also turn away NaN sizes.
    if (!pr || !(pr->width() >= 1) || !(pr->height() >= 1))
        return std::nullopt;
    const QRectF& k = f.photoContent;
    return QRectF(pr->left() + pr->width() * k.left(), pr->top() + pr->height() * k.top(),
        pr->width() * k.width(), pr->height() * k.height());
}

std::optional<QRectF> photoContentRect(const FrameState& f)
{
    const auto full = fullPhotoContentRect(f);
    if (!full)
        return std::nullopt;
    if (f.canvas || !f.viewport || !std::isfinite(f.viewport->zoom) || !(f.viewport->zoom > 0))
        return full;
    const double z = f.viewport->zoom;
    const QRectF& pr = *f.layout.photoRect;
    const QRectF& p = f.layout.photoPane;
    const double ax = pr.left() + pr.width() * f.viewport->cx;
    const double ay = pr.top() + pr.height() * f.viewport->cy;
    // The viewport's centre (ax, ay) lands on the pane's centre: with a pane centre of 500, ax
    // 400, z 2 and a left edge of 300, the zoomed left is 300.
    const QRectF zoomed(p.center().x() + (full->left() - ax) * z, p.center().y() + (full->top() - ay) * z,
        full->width() * z, full->height() * z);
    const QRectF v = zoomed.intersected(*full);
    if (v.width() >= 1 && v.height() >= 1)
        return v;
    return full;
}

} // namespace glyphory::scene
