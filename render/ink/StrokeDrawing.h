#pragma once
// One pane's ink drawn into a painter over its ink rectangle, every kind of stroke its own way
// and in this order: pen-data strokes as one image from the ink compositor, vector pens, dashed
// strokes (marching once finished) and laser trails. The flat renderer's note and photo ink, the
// loupe and the stroke planes all draw through here.
//
// Stateless; any thread, a painter per thread. The painter's transform maps ink points to the
// device; `pixelScale` says how many device pixels one such point is (it is never read from
// shared state, so producers with different scales can draw at once).

#include "core/lesson/Ink.h"
#include "render/ink/InkCompositor.h"
#include "render/ink/InkInput.h"
#include "render/scene/FrameState.h"

#include <QPainter>
#include <QRectF>

#include <optional>
#include <vector>

namespace glyphory {

struct InkPass {
    bool snap = false; // the visible part lies on whole output pixels (notes-only frames)
    bool canonical = false; // pen ink from the compositor's canonical image
    std::optional<QRectF> clip; // an extra visible limit, points
    double t = 0; // lesson seconds
    QRectF inkRect; // points of the painter
    double pixelScale = 1; // device pixels per point of the painter
    double zoom = 1; // viewport zoom already in the painter's transform
};

class StrokeDrawing final {
public:
    StrokeDrawing() = delete;

    static void drawStrokes(const std::vector<VisibleStroke>& strokes, InkCompositor& compositor,
        QPainter& painter, const InkPass& pass);

    // Strokes without pen data, each by its pen: "highlighter" (multiply, one path, width by the
    // mean pressure), "pk.marker" and "pk.watercolor" (multiply, one path), other "pk." pens (one
    // path), every other pen a segment at a time with the width of the segment's end pressure.
    // The `technical` role dots the line. Round caps and joins.
    static void drawVectorPens(
        const std::vector<const Stroke*>& strokes, QPainter& painter, double t, const QRectF& inkRect);

    static ink::InkColour strokeColour(const Stroke& stroke) { return ink::strokeColour(stroke); }
    // The points drawn by `t` (their t not after it), in order.
    static std::vector<StrokePoint> pointsDrawn(const Stroke& stroke, double t);
};

} // namespace glyphory
