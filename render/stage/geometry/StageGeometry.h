#pragma once
// The values and the projection every stage geometry step shares. Stage geometry is in canvas
// points, y downward; a flat thing hangs on a wall that turns about one hinge line (a yaw about
// a vertical line or a pitch about a horizontal one) and is seen by an eye 1600 points in front
// of the canvas centre, the same perspective the rig's containers carry (m34 = -1/1600).
//
// Rectangles are read as the layer geometry reads them: a negative width or height counts by
// its size, its edges sorted (minX/maxX below). Everything here is a plain value or a pure
// function; nothing allocates, so any thread may call it once per frame.

#include "render/scene/PaneLayout.h"

#include <QPointF>
#include <QRectF>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace glyphory::stage {

// The eye's distance in front of the canvas, points.
inline constexpr double eyeDistance = 1600;
// Local depth of the notes sheet and the camera panel in front of their wall.
inline constexpr double sheetDepth = 60;

inline double minX(const QRectF& r)
{
    return std::min(r.x(), r.x() + r.width());
}
inline double maxX(const QRectF& r)
{
    return std::max(r.x(), r.x() + r.width());
}
inline double minY(const QRectF& r)
{
    return std::min(r.y(), r.y() + r.height());
}
inline double maxY(const QRectF& r)
{
    return std::max(r.y(), r.y() + r.height());
}
inline double midX(const QRectF& r)
{
    return r.x() + r.width() / 2;
}
inline double midY(const QRectF& r)
{
    return r.y() + r.height() / 2;
}
inline double width(const QRectF& r)
{
    return std::abs(r.width());
}
inline double height(const QRectF& r)
{
    return std::abs(r.height());
}
// No area: a zero width or height.
inline bool isEmpty(const QRectF& r)
{
    return r.width() == 0 || r.height() == 0;
}

// minX, minY, width and height each moved linearly from `from` to `to` by t (t not clamped).
QRectF interpolated(const QRectF& from, const QRectF& to, double t);

// The largest rect of `aspect` (width / height) centred in r; r itself when the aspect is not
// above 0 (or not a number) or r has no area.
QRectF aspectFit(double aspect, const QRectF& r);

struct WallPlacement {
    QPointF axis; // a point of the hinge line; the other coordinate is the hinge edge's middle
    bool verticalAxis = true; // hinge x = axis.x (yaw) or y = axis.y (pitch)
    QRectF rect; // the face before posing (the layer's frame)
    double yawDeg = 0; // wins over the pitch when not 0
    double pitchDeg = 0;
    double z = 0; // depth offset of the whole wall, towards the viewer

    // axis and rect moved towards `to` by t; hinge kind, turns and z are `to`'s already at 0.
    WallPlacement interpolated(const WallPlacement& to, double t) const;

    bool operator==(const WallPlacement& o) const
    {
        return axis == o.axis && verticalAxis == o.verticalAxis && sameRect(rect, o.rect)
            && yawDeg == o.yawDeg && pitchDeg == o.pitchDeg && z == o.z;
    }
};

// Where the photo card, the notes sheet and, after the wall placement, the camera panel and the
// media slot stand for one frame.
struct StageLayout {
    QRectF cardRect; // the photo card before posing
    double cardScale = 1; // card size per unit of the region it shows
    QRectF photoRect; // the region, in pane-layout coordinates, the card shows
    QRectF sheetRect; // the notes sheet before posing
    double sheetScale = 1; // sheet size per unit of the page rect
    WallPlacement photoWall;
    WallPlacement notesWall;
    std::optional<QRectF> webcamRect; // the camera panel (side-panel placements)
    std::optional<WallPlacement> webcamWall;
    std::optional<QRectF> mediaSlot; // the card area
    double capAspect = 4.0 / 3.0; // the card aspect that fills the media slot

    bool operator==(const StageLayout& o) const
    {
        return sameRect(cardRect, o.cardRect) && cardScale == o.cardScale && sameRect(photoRect, o.photoRect)
            && sameRect(sheetRect, o.sheetRect) && sheetScale == o.sheetScale && photoWall == o.photoWall
            && notesWall == o.notesWall && sameRect(webcamRect, o.webcamRect) && webcamWall == o.webcamWall
            && sameRect(mediaSlot, o.mediaSlot) && capAspect == o.capAspect;
    }
};

// A point after the wall's turn, before the perspective.
struct TurnedPoint {
    double x = 0, y = 0, z = 0;
};

// Corners in the order top-left, top-right, bottom-right, bottom-left of the unposed rect.
using Quad = std::array<QPointF, 4>;

// Projects points posed on one wall. The turn's sine and cosine are worked out once, so a fit
// loop that only moves the hinge (setAxis) pays four multiply-adds per point.
class WallProjection {
public:
    // `withWallDepth`: add the wall's own z to the depth before the perspective; `zoom` scales
    // about the canvas centre after it.
    WallProjection(
        const WallPlacement& wall, double width, double height, double zoom = 1, bool withWallDepth = true);

    void setAxis(QPointF axis) { m_axis = axis; }

    // The point (x, y) at local depth d in front of the wall, turned about the hinge.
    TurnedPoint turned(double x, double y, double d) const
    {
        switch (m_kind) {
        case Kind::yaw: {
            const double dx = x - m_axis.x();
            return { m_axis.x() + dx * m_cos + d * m_sin, y, dx * m_sin + d * m_cos };
        }
        case Kind::pitch: {
            const double dy = y - m_axis.y();
            return { x, m_axis.y() + dy * m_cos + d * m_sin, d * m_cos - dy * m_sin };
        }
        case Kind::none:
            break;
        }
        return { x, y, d };
    }

    // Where a turned point lands on the canvas.
    QPointF onScreen(const TurnedPoint& p) const
    {
        const double w = std::max(0.25, 1 - (p.z + m_lift) / eyeDistance);
        return { m_cx + m_zoom * (p.x - m_cx) / w, m_cy + m_zoom * (p.y - m_cy) / w };
    }

    QPointF point(double x, double y, double d) const { return onScreen(turned(x, y, d)); }
    Quad quad(const QRectF& r, double d) const;
    // The smallest rect holding the four projected corners of r.
    QRectF bounds(const QRectF& r, double d) const;

private:
    enum class Kind { none, yaw, pitch };
    Kind m_kind = Kind::none;
    double m_cos = 1, m_sin = 0;
    QPointF m_axis;
    double m_lift = 0;
    double m_cx = 0, m_cy = 0, m_zoom = 1;
};

// The projected bounds of r on a wall (its axis, turn and z; its own rect is ignored) at local
// depth d, on a W x H canvas, zoomed by k about the centre.
QRectF projectedBounds(
    const QRectF& r, const WallPlacement& wall, double d, double width, double height, double zoom = 1);
// The four projected corners, in the order of Quad.
Quad projectedQuad(
    const QRectF& r, const WallPlacement& wall, double d, double width, double height, double zoom = 1);

} // namespace glyphory::stage
