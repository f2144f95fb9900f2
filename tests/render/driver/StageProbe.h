#pragma once
// Where a wide frame's photo card and notes sheet land in the output picture, worked out from the scene and
// the stage geometry alone (the layout solver, the wall placement and the projection), not from the pose that
// draws it, so the renders' pixels can be probed on the card itself. For frames without a selfie and outside
// a stage swipe.

#include "render/scene/RenderOptions.h"

#include <QPointF>
#include <QPolygonF>
#include <QRectF>

#include <filesystem>
#include <functional>

namespace glyphory::test {

struct CardOnScreen {
    QPolygonF card; // the card's corners, output pixels
    // A point of the lesson's photo rectangle, in the strokes' units (0…1 across and down), to
    // output pixels.
    std::function<QPointF(QPointF)> photoPoint;
    QPolygonF sheet; // the notes sheet's corners, output pixels (empty when not shown)
    // A point of the note page, in the strokes' units, to output pixels.
    std::function<QPointF(QPointF)> notePoint;
    // The card's bounds shrunk towards its centre to `share` of its width and height (pixels).
    QRectF inner(double share) const;
};

// The card of `bundle` rendered with `options` at lesson time t.
CardOnScreen cardOnScreen(const std::filesystem::path& bundle, const RenderOptions& options, double t);

} // namespace glyphory::test
