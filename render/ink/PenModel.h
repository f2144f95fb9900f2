#pragma once
// Our own model of the tablet's pens. A stroke recorded with pen data keeps that data untouched in
// the lesson (its format cannot be decoded here); it is drawn from its recorded points instead:
// line width from pressure (and, where the tablet sent them, pen tilt and direction), tapered
// ends, and each pen kind with its own look:
//   pen          width 0.4…1.2 × by pressure, tapered ends
//   pencil       lighter (0.6 × opacity) and grainy, width by pressure, wider when tilted
//   marker       even width, multiplies with what lies beneath
//   monoline     even width
//   fountainPen  width by pressure and by the stroke's direction against the nib, tapered ends
//   watercolor   broad, half as opaque, multiplies, soft grain
//   crayon       width by pressure, coarse grain
// The outline of a stroke is the outline of the union of one tapered capsule per segment (round
// ends whose radii are the two points' half widths), traced once along both sides and filled
// once: overlapping segments never darken each other, and the edge is as smooth as the recorded
// points and pressures are. Grain is a fixed 64-pixel tile of noise laid on whole output pixels from the ink
// rectangle's corner, so the same ink at the same scale always gets the same grain.
//
// Stateless; any thread, each call drawing into its own painter.

#include "core/lesson/Ink.h"

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace glyphory {

enum class PenKind { pen, pencil, marker, monoline, fountainPen, watercolor, crayon };

struct PenLook {
    bool multiply = false;
    double alpha = 1; // factor on the style's opacity
    double grain = 0; // share of the ink the darkest grain takes away, 0…1
    double widthBound = 1; // the largest width factor the kind can give
};

class PenModel final {
public:
    PenModel() = delete;

    static constexpr int grainSide = 64;

    // The kind a pen id names ("pk.pen", "pk.pencil", "pk.marker", "pk.monoline",
    // "pk.fountainPen", "pk.watercolor", "pk.crayon"); none for every other id, which the
    // vector pens draw instead.
    static std::optional<PenKind> kind(std::string_view penID);
    static PenLook look(PenKind kind);
    // Whether a stroke's pen is a kind the model knows and its width and opacity leave ink.
    static bool leavesInk(const Stroke& stroke);

    // Each point's line width in the units of `placed` (the points laid out in their ink
    // rectangle), for base width `w`.
    static std::vector<double> widths(
        PenKind kind, const std::vector<StrokePoint>& points, const std::vector<QPointF>& placed, double w);

    // Where a stroke's ink can reach, in unit coordinates of its ink rectangle: the drawable
    // points' bounds, grown by `pad` (a share of the ink rectangle's width) on every side. None
    // for a stroke the model does not draw or one without drawable points.
    struct UnitBounds {
        double minX = 0, minY = 0, maxX = 0, maxY = 0;
        double pad = 0;
        bool operator==(const UnitBounds&) const = default;
    };
    static std::optional<UnitBounds> unitBounds(const Stroke& stroke);
    // The same for points already checked (ink::drawablePoints) drawn with `style`.
    static std::optional<UnitBounds> unitBounds(
        const InkStyle& style, const std::vector<StrokePoint>& points);

    // Draws `points` (already checked, see ink::drawablePoints) of `stroke` laid out in
    // `inkRect`, into `pixels`: a painter on an image with no transform whose pixel (0, 0) lies
    // at point `origin`, at `scale` pixels per point. `clip` (pixels) bounds what is drawn.
    // Nothing is drawn for an unknown kind, a width or opacity of 0, or no points.
    static void draw(QPainter& pixels, const QRect& clip, const Stroke& stroke,
        const std::vector<StrokePoint>& points, const QRectF& inkRect, QPointF origin, double scale);

    // The grain noise 0…255 of pixel (x, y) of the tile, and the tile for a strength: black
    // whose alpha is 255 − round(strength × noise).
    static int grainNoise(int x, int y);
    static QImage grainTile(double strength);
};

} // namespace glyphory
