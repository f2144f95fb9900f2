#pragma once
// The ink that moves rather than lies still: dashed strokes (pen "dashed" and the `mistake`
// role), whose dashes march along the stroke at 30 points a second once it is finished, and the
// red laser-pointer trail, each stretch of which fades out within half a second of being drawn.
// The flat renderer, the stroke planes and the live preview all draw these through here.
//
// Stateless. Each call draws only into the painter it is given (any thread, a painter per
// thread) and leaves that painter's state as it found it. Points lie 0…1 across `rect`.

#include "core/lesson/Ink.h"

#include <QPainter>
#include <QRectF>

#include <vector>

namespace glyphory {

class OverlayInkRenderer final {
public:
    OverlayInkRenderer() = delete;

    static constexpr double marchSpeed = 30; // points per second
    static constexpr double laserFade = 0.5; // seconds from full red to gone

    // A dashed line through the points: width max(1.5, rect width × style width), dashes
    // 6 widths long with gaps of 4, shifted 30 × `time` points along the path (`time`: seconds
    // since the dashes began to move). Colour from `style.colorHex` (black when unusable).
    // Nothing for fewer than 2 points or an empty rect.
    static void drawDashedStroke(const std::vector<StrokePoint>& points, const InkStyle& style,
        const QRectF& rect, QPainter& painter, double time);

    // The laser trail at lesson time `now`: each segment red with alpha 1 − 2 × its later
    // point's age (skipped at 0), width max(3, 0.006 × rect width), and a head dot of radius
    // max(4, 0.01 × rect width) on the last point while it is younger than half a second.
    static void drawLaserTrail(
        const std::vector<StrokePoint>& points, const QRectF& rect, QPainter& painter, double now);

    // "#RRGGBB" or "RRGGBB" as 0…1 components; anything else black.
    static RGB color(const std::optional<std::string>& hex);
};

} // namespace glyphory
