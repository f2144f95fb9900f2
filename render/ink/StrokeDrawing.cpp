/*
 * Draws a pane's strokes by testing each one for pen model, dashes and pointer and sending it to
 * the layer that handles it. drawStrokes() first refuses unusable input, then works out the pixel
 * scale and the visible rectangle, which only the compositor's images use; the vector pens clip
 * for themselves against the painter's paintable area. Points come in as shares of the ink
 * rectangle and are laid out in painter points just before stroking. Nothing is kept between
 * calls, and each change to the painter made here is wrapped in save and restore.
 */
#include "render/ink/StrokeDrawing.h"

#include "render/ink/OverlayInkRenderer.h"

#include <QPaintDevice>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace glyphory {

namespace {

// The mistake role wins over the pen id, so a stroke in that role is dashed whatever vector pen it
// names. Callers test for the pen model first, which takes precedence over this.
bool dashed(const Stroke& s)
{
    return s.style.penID == "dashed" || s.colourRole == ColourRole::mistake;
}

bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::string_view(text).substr(0, prefix.size()) == prefix;
}

// x scales by the width and y by the height: in a rectangle at x = 100 that is 200 wide, p.x =
// 0.25 lands at 150.
QPointF place(const StrokePoint& p, const QRectF& rect)
{
    return { rect.x() + p.x * rect.width(), rect.y() + p.y * rect.height() };
}

// Snaps `q` outward to whole steps of 1/g.
QRectF outwardTo(const QRectF& q, double g)
{
    // Floor on the near edges and ceil on the far ones, so the result covers `q`. With g = 2, a
    // left edge of 10.3 becomes 10 and a right edge of 20.3 becomes 20.5.
    const double left = std::floor(q.left() * g) / g, top = std::floor(q.top() * g) / g;
    const double right = std::ceil(q.right() * g) / g, bottom = std::ceil(q.bottom() * g) / g;
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

} // namespace

// Filters the whole list instead of stopping at the first later point, so the times need not be
// sorted.
std::vector<StrokePoint> StrokeDrawing::pointsDrawn(const Stroke& stroke, double t)
{
    std::vector<StrokePoint> out;
    for (const StrokePoint& p : stroke.points)
        if (p.t <= t)
            out.push_back(p);
    return out;
}

void StrokeDrawing::drawStrokes(const std::vector<VisibleStroke>& strokes, InkCompositor& compositor,
    QPainter& painter, const InkPass& pass)
{
    // The scales are tested as !(x > 0) so that NaN is refused along with zero and negatives.
    if (strokes.empty() || !ink::usableRect(pass.inkRect) || !(pass.pixelScale > 0)
        || !std::isfinite(pass.pixelScale) || !(pass.zoom > 0) || !std::isfinite(pass.zoom)
        || !std::isfinite(pass.t) || (pass.clip && !ink::finiteRect(*pass.clip)))
        return;
    const QRectF r0 = pass.clip.value_or(pass.inkRect);
    // Image pixels per ink point, zoom included. Snapping rounds it up to a whole number of at
    // least 1, so 1.5 becomes 2 and the image has no fewer pixels than the output.
    double s = pass.pixelScale * pass.zoom;
    if (pass.snap)
        s = std::max(1.0, std::ceil(s));

    // The visible part, on whole pixels (snap) or whole 1/64 pixels (zoomed), so that it keys
    // the compositor's cache the same way from frame to frame.
    std::optional<QRectF> v = r0;
    // With neither snap nor zoom the whole limit is used, visible or not. An empty `v` only means
    // that no cropped image is asked for; the canonical image and the later layers do not depend
    // on it.
    if (pass.snap || pass.zoom != 1) {
        const QRectF q = ink::paintableRect(painter).intersected(r0);
        if (q.isEmpty() || !ink::finiteRect(q))
            v.reset();
        else if (pass.snap)
            v = outwardTo(q, s).intersected(r0);
        else
            v = outwardTo(q, std::max(1.0, s * 64)).intersected(r0);
        // Snapping outward can pass the limit, hence the second intersection above, whose result
        // is checked again here.
        if (v && v->isEmpty())
            v.reset();
    }

    // Borrowed pointers into `strokes`, valid only for this call.
    std::vector<const Stroke*> all;
    all.reserve(strokes.size());
    for (const VisibleStroke& vs : strokes)
        all.push_back(&vs.stroke);

    // 1. Pen ink, as one image.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    bool drawn = false;
    if (pass.canonical) {
        if (auto placed
            = compositor.canonicalImage(InkCompositor::Strokes(all), pass.t, pass.inkRect, s, pass.clip)) {
            painter.drawImage(placed->rect, placed->image);
            drawn = true;
        }
    }
    // Reached when no canonical image was wanted or the compositor gave none; `v` must hold a
    // value before it is dereferenced.
    if (!drawn && v) {
        if (auto image = compositor.image(InkCompositor::Strokes(all), pass.t, pass.inkRect, s, *v))
            painter.drawImage(*v, *image);
    }
    painter.restore();

    // 2. Vector pens.
    std::vector<const Stroke*> vector;
    for (const Stroke* stroke : all)
        if (!InkCompositor::drawsWithPenModel(*stroke) && !dashed(*stroke) && !stroke->isPointer)
            vector.push_back(stroke);
    drawVectorPens(vector, painter, pass.t, pass.inkRect);

    // 3. Dashes, which stand still until the stroke ends and march from then on.
    for (const Stroke* stroke : all) {
        if (InkCompositor::drawsWithPenModel(*stroke) || !dashed(*stroke))
            continue;
        const auto points = pointsDrawn(*stroke, pass.t);
        // A dash needs two points. The marching time is held at 0 until the stroke ends: with tEnd
        // = 5, t = 3 gives 0 and t = 7.5 gives 2.5.
        if (points.size() >= 2)
            OverlayInkRenderer::drawDashedStroke(
                points, stroke->style, pass.inkRect, painter, std::max(0.0, pass.t - stroke->tEnd));
    }

    // 4. Laser trails, pen data or not.
    for (const Stroke* stroke : all) {
        if (!stroke->isPointer)
            continue;
        const auto points = pointsDrawn(*stroke, pass.t);
        if (!points.empty())
            OverlayInkRenderer::drawLaserTrail(points, pass.inkRect, painter, pass.t);
    }
}

void StrokeDrawing::drawVectorPens(
    const std::vector<const Stroke*>& strokes, QPainter& painter, double t, const QRectF& inkRect)
{
    // Only NaN is refused as a time here; an infinite `t` goes on to the point filter.
    if (!ink::usableRect(inkRect) || std::isnan(t))
        return;
    for (const Stroke* stroke : strokes) {
        const auto points = ink::drawablePoints(stroke->points, t);
        if (points.size() < 2)
            continue;
        // The style's width is relative to the ink rectangle, so lines thicken in step with the
        // pane.
        const double w = inkRect.width() * ink::unitWidth(stroke->style.width);
        const ink::InkColour c = strokeColour(*stroke);
        if (!(w > 0) || !(c.alpha > 0))
            continue;
        const QColor colour = QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
        const std::string& pen = stroke->style.penID;
        const bool technical = stroke->colourRole == ColourRole::technical;

        std::vector<QPointF> line;
        line.reserve(points.size());
        for (const StrokePoint& p : points)
            line.push_back(place(p, inkRect));
        const QRectF visible = ink::paintableRect(painter);

        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setBrush(Qt::NoBrush);
        // Builds the pen for one piece of line. Qt counts dash offsets in line widths, and the
        // pattern repeats every 1 + 3 = 4 of them, so the offset is reduced to 0…4: 10.5 becomes
        // 2.5.
        const auto penOf = [&](double width, double dashOffset) {
            QPen p(
                colour, width, technical ? Qt::CustomDashLine : Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            if (technical) {
                p.setDashPattern({ 1, 3 }); // in line widths: dots one width long, gaps of three
                p.setDashOffset(dashOffset - 4 * std::floor(dashOffset / 4));
            }
            return p;
        };
        // Only what can be seen is stroked (see ink::clipPolyline).
        const bool onePath = pen == "highlighter" || startsWith(pen, "pk.");
        if (onePath) {
            double width = w;
            if (pen == "highlighter") {
                const double sum = std::accumulate(points.begin(), points.end(), 0.0,
                    [](double a, const StrokePoint& p) { return a + p.pressure; });
                // Mean pressure 0 gives 0.4 × w, 0.5 gives 0.8 × w and 1 gives 1.2 × w. The
                // division is sound because strokes under two points were skipped.
                width = w * (0.8 * (sum / double(points.size())) + 0.4);
            }
            if (pen == "highlighter" || pen == "pk.marker" || pen == "pk.watercolor")
                painter.setCompositionMode(QPainter::CompositionMode_Multiply);
            // The margin is wider than half the line, so ink from a centre line just outside still
            // shows and the round caps at cut ends stay out of view.
            const auto runs
                = ink::clipPolyline(line, visible.adjusted(-width - 2, -width - 2, width + 2, width + 2));
            if (technical) {
                // Each visible part keeps the dots where the whole line has them.
                for (const ink::PolylineRun& run : runs) {
                    painter.setPen(penOf(width, run.startDistance / width));
                    painter.drawPolyline(run.points.data(), int(run.points.size()));
                }
            } else {
                // One path, so that the line's overlaps are not laid on twice.
                QPainterPath path;
                // Each run starts with its own moveTo, so no line is drawn across the hidden
                // stretch between two runs.
                for (const ink::PolylineRun& run : runs) {
                    path.moveTo(run.points[0]);
                    for (std::size_t i = 1; i < run.points.size(); ++i)
                        path.lineTo(run.points[i]);
                }
                painter.setPen(penOf(width, 0));
                painter.drawPath(path);
            }
        } else {
            for (std::size_t i = 1; i < points.size(); ++i) {
                const double width = w * (0.8 * points[i].pressure + 0.4);
                QPointF from = line[i - 1], to = line[i];
                if (!ink::clipSegment(
                        from, to, visible.adjusted(-width - 2, -width - 2, width + 2, width + 2)))
                    continue;
                painter.setPen(penOf(width, 0));
                painter.drawLine(from, to);
            }
        }
        painter.restore();
    }
}

} // namespace glyphory
