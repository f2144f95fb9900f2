/*
 * Turns layers about their wall's hinge and works out where they land on screen under perspective.
 * placeLayer has to run first, since depthCompensation reads the bounds, anchor and position it
 * sets. Both that function and visibleLayerBounds treat a point as a row vector, so m41 to m43
 * hold the shift and m13, m23 and m43 give its depth. Both also divide by max(0.25, 1 - depth /
 * eyeDistance); changing that in one place only makes them disagree.
 */
#include "render/stage/geometry/LayerPose.h"

#include <numbers>

namespace glyphory::stage {

Mat4 wallTransform(double yawDeg, double pitchDeg, double z)
{
    Mat4 m;
    if (yawDeg != 0) {
        const double a = yawDeg * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
        m.m11 = c;
        m.m13 = s;
        m.m31 = -s;
        m.m33 = c;
        m.m41 = z * s;
        m.m43 = z * c;
    } else if (pitchDeg != 0) {
        const double a = pitchDeg * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
        m.m22 = c;
        m.m23 = -s;
        m.m32 = s;
        m.m33 = c;
        m.m42 = z * s;
        m.m43 = z * c;
    } else {
        m.m43 = z;
    }
    return m;
}

void placeLayer(PosedLayer& layer, const WallPlacement& wall, const QRectF& F)
{
    layer.bounds = QSizeF(F.width(), F.height());
    layer.transform = wallTransform(wall.yawDeg, wall.pitchDeg, 0);
    if (wall.verticalAxis) {
        // Anchor and position both lie on the hinge, which keeps the unturned left edge at F.x():
        // a frame from 100 to 500 hinged at 500 gets anchor 1, and 500 - 1 * 400 is 100 again. A
        // hinge outside the frame gives an anchor outside 0 to 1.
        layer.anchorPoint
            = F.width() > 0 ? QPointF((wall.axis.x() - F.x()) / F.width(), 0.5) : QPointF(0.5, 0.5);
        layer.position = QPointF(wall.axis.x(), midY(F));
    } else {
        layer.anchorPoint
            = F.height() > 0 ? QPointF(0.5, (wall.axis.y() - F.y()) / F.height()) : QPointF(0.5, 0.5);
        layer.position = QPointF(midX(F), wall.axis.y());
    }
}

QPointF depthCompensation(const PosedLayer& layer, const WallPlacement& wall, double z, QPointF O)
{
    const double dx = layer.bounds.width() * (0.5 - layer.anchorPoint.x());
    const double dy = layer.bounds.height() * (0.5 - layer.anchorPoint.y());
    const auto centre = [&](const Mat4& m, double& w) {
        const double depth = m.m13 * dx + m.m23 * dy + m.m43;
        w = std::max(0.25, 1 - depth / eyeDistance);
        return layer.position + QPointF(dx * m.m11 + dy * m.m21 + m.m41, dx * m.m12 + dy * m.m22 + m.m42);
    };
    double w0 = 1, w1 = 1;
    const QPointF C0 = centre(wallTransform(wall.yawDeg, wall.pitchDeg, 0), w0);
    const QPointF C1 = centre(wallTransform(wall.yawDeg, wall.pitchDeg, z), w1);
    // A point C shows at O + (C - O) / w. Solving (C1 + offset - O) / w1 = (C0 - O) / w0 for the
    // offset gives this line.
    return (w1 / w0) * (C0 - O) - (C1 - O);
}

std::optional<QRectF> visibleLayerBounds(std::span<const PosedLayer> layers, double W, double H)
{
    const QPointF O(W / 2, H / 2);
    bool any = false;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    for (const PosedLayer& layer : layers) {
        if (layer.hidden)
            continue;
        const Mat4& T = layer.transform;
        const double w = layer.bounds.width(), h = layer.bounds.height();
        for (const QPointF corner : { QPointF(0, 0), QPointF(w, 0), QPointF(0, h), QPointF(w, h) }) {
            const QPointF l = corner - QPointF(layer.anchorPoint.x() * w, layer.anchorPoint.y() * h);
            const double z = T.m13 * l.x() + T.m23 * l.y() + T.m43 + layer.zPosition;
            // The lower limit keeps a corner near or behind the eye from flipping over; it is
            // enlarged four times at most.
            const double wc = std::max(0.25, 1 - z / eyeDistance);
            const QPointF q = layer.position
                + QPointF(l.x() * T.m11 + l.y() * T.m21 + T.m41, l.x() * T.m12 + l.y() * T.m22 + T.m42);
            const QPointF p = O + (q - O) / wc;
            if (!any) {
                x0 = x1 = p.x();
                y0 = y1 = p.y();
                any = true;
            }
            x0 = std::min(x0, p.x());
            x1 = std::max(x1, p.x());
            y0 = std::min(y0, p.y());
            y1 = std::max(y1, p.y());
        }
    }
    if (!any)
        return std::nullopt;
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

QRectF innerPixelRect(const QRectF& r)
{
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width())
        || !std::isfinite(r.height()))
        return r;
    const double x0 = std::ceil(minX(r)), y0 = std::ceil(minY(r));
    const double x1 = std::floor(maxX(r)), y1 = std::floor(maxY(r));
    // Both axes must fit, or both are rounded outward: 10.2 to 20.7 becomes 11 to 20, but 10.2 to
    // 10.9 has no whole span inside and becomes 10 to 11.
    if (x1 > x0 && y1 > y0)
        return { x0, y0, x1 - x0, y1 - y0 };
    const double ox = std::floor(minX(r)), oy = std::floor(minY(r));
    return { ox, oy, std::ceil(maxX(r)) - ox, std::ceil(maxY(r)) - oy };
}

} // namespace glyphory::stage
