/*
 * Implements the rect helpers and the wall projection that the other stage steps use. A projection
 * reads its wall once, in the constructor, and keeps the turn as sine and cosine; corners are then
 * turned, put into perspective and, for bounds, reduced to an upright rect.
 */
#include "render/stage/geometry/StageGeometry.h"

#include <numbers>

namespace glyphory::stage {

QRectF interpolated(const QRectF& from, const QRectF& to, double t)
{
    const auto lerp = [t](double u, double v) { return u + (v - u) * t; };
    return { lerp(minX(from), minX(to)), lerp(minY(from), minY(to)), lerp(width(from), width(to)),
        lerp(height(from), height(to)) };
}

QRectF aspectFit(double aspect, const QRectF& r)
{
    // Written as negated comparisons so that NaN also takes this way out.
    if (!(aspect > 0) || !std::isfinite(aspect) || !(width(r) > 0) || !(height(r) > 0))
        return r;
    double w = width(r);
    double h = w / aspect;
    // Width is tried first. For 4:3 in 1000 x 600 the height would be 750, so the height is set to
    // 600 and the width becomes 800.
    if (h > height(r)) {
        h = height(r);
        w = aspect * h;
    }
    return { midX(r) - w / 2, midY(r) - h / 2, w, h };
}

WallPlacement WallPlacement::interpolated(const WallPlacement& to, double t) const
{
    WallPlacement out = to;
    out.axis = axis + (to.axis - axis) * t;
    out.rect = stage::interpolated(rect, to.rect, t);
    return out;
}

WallProjection::WallProjection(
    const WallPlacement& wall, double width, double height, double zoom, bool withWallDepth)
    : m_axis(wall.axis)
    , m_lift(withWallDepth ? wall.z : 0)
    , m_cx(width / 2)
    , m_cy(height / 2)
    , m_zoom(zoom)
{
    double degrees = 0;
    // The angles alone choose the kind of turn; verticalAxis is not read here. With both at 0,
    // points keep their x and y before the perspective.
    if (wall.yawDeg != 0) {
        m_kind = Kind::yaw;
        degrees = wall.yawDeg;
    } else if (wall.pitchDeg != 0) {
        m_kind = Kind::pitch;
        degrees = wall.pitchDeg;
    }
    const double a = degrees * std::numbers::pi / 180;
    m_cos = std::cos(a);
    m_sin = std::sin(a);
}

Quad WallProjection::quad(const QRectF& r, double d) const
{
    const double x0 = minX(r), x1 = maxX(r), y0 = minY(r), y1 = maxY(r);
    return { point(x0, y0, d), point(x1, y0, d), point(x1, y1, d), point(x0, y1, d) };
}

QRectF WallProjection::bounds(const QRectF& r, double d) const
{
    const Quad q = quad(r, d);
    double x0 = q[0].x(), x1 = x0, y0 = q[0].y(), y1 = y0;
    for (int i = 1; i < 4; ++i) {
        x0 = std::min(x0, q[i].x());
        x1 = std::max(x1, q[i].x());
        y0 = std::min(y0, q[i].y());
        y1 = std::max(y1, q[i].y());
    }
    return { x0, y0, x1 - x0, y1 - y0 };
}

QRectF projectedBounds(
    const QRectF& r, const WallPlacement& wall, double d, double width, double height, double zoom)
{
    // Each call works out the sine and cosine again; for several rects on one wall, keep one
    // WallProjection.
    return WallProjection(wall, width, height, zoom).bounds(r, d);
}

Quad projectedQuad(
    const QRectF& r, const WallPlacement& wall, double d, double width, double height, double zoom)
{
    return WallProjection(wall, width, height, zoom).quad(r, d);
}

} // namespace glyphory::stage
