/*
 * Draws two kinds of time-dependent line straight onto the caller's painter. Both take the same
 * path: refuse an unusable rectangle, filter the points, place them in the rectangle, clip, then
 * draw between save and restore. The dashed line is clipped as a whole so its pattern can carry on
 * across gaps, while the trail is clipped segment by segment because each has its own alpha. Both
 * clip boxes are grown by the line width plus 2, which keeps the caps at cut ends out of sight.
 */
#include "render/ink/OverlayInkRenderer.h"

#include "render/ink/InkInput.h"

#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace glyphory {

namespace {

QPointF place(const StrokePoint& p, const QRectF& rect)
{
    return { rect.x() + p.x * rect.width(), rect.y() + p.y * rect.height() };
}

QColor rgba(double r, double g, double b, double a)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(std::clamp(a, 0.0, 1.0)));
}

} // namespace

RGB OverlayInkRenderer::color(const std::optional<std::string>& hex)
{
    if (!hex)
        return {};
    std::string_view digits = *hex;
    // Only one "#" is dropped: "##12345" still leaves six characters but fails the digit test.
    if (!digits.empty() && digits.front() == '#')
        digits.remove_prefix(1);
    if (digits.size() != 6 || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        return {};
    return rgbFromHex(digits);
}

void OverlayInkRenderer::drawDashedStroke(const std::vector<StrokePoint>& points, const InkStyle& style,
    const QRectF& rect, QPainter& painter, double time)
{
    if (!ink::usableRect(rect))
        return;
    const auto drawn = ink::drawablePoints(points);
    if (drawn.size() < 2)
        return;
    const RGB c = color(style.colorHex);
    // The floor of 1.5 keeps a zero style width visible and the divisions by lw below away from
    // zero.
    const double lw = std::max(1.5, rect.width() * ink::unitWidth(style.width));
    // Qt counts dash lengths and offset in line widths. The offset is taken modulo one period
    // (10 widths), which leaves the pattern as it is and keeps a long-running clock precise.
    const double phase = -marchSpeed * (std::isfinite(time) ? time : 0) / lw;
    const double period = 10;
    // floor rounds down for negative phases too, so the offset lands within one period: with lw 2
    // and time 1 the phase is -15, and -15 + 20 = 5.
    const double offset = phase - period * std::floor(phase / period);

    QPen pen(rgba(c.red, c.green, c.blue, ink::unitOpacity(style.opacity)), lw, Qt::CustomDashLine,
        Qt::RoundCap, Qt::RoundJoin);
    pen.setDashPattern({ 6, 4 });
    std::vector<QPointF> line;
    line.reserve(drawn.size());
    for (const StrokePoint& p : drawn)
        line.push_back(place(p, rect));
    const QRectF box = ink::paintableRect(painter).adjusted(-lw - 2, -lw - 2, lw + 2, lw + 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // Only what can be seen is stroked; a part that re-enters carries the pattern on from where
    // the whole line would have it.
    for (const ink::PolylineRun& run : ink::clipPolyline(line, box)) {
        if (run.points.size() < 2)
            continue;
        // A run starting 30 points along at lw 2 adds 15 widths; with an offset of 5 that makes
        // 20, which wraps to 0, the start of a dash.
        const double at = offset + run.startDistance / lw;
        pen.setDashOffset(at - period * std::floor(at / period));
        // The painter holds its own copy of the pen, so it must be set again after each offset
        // change.
        painter.setPen(pen);
        QPainterPath path(run.points[0]);
        for (std::size_t i = 1; i < run.points.size(); ++i)
            path.lineTo(run.points[i]);
        painter.drawPath(path);
    }
    painter.restore();
}

void OverlayInkRenderer::drawLaserTrail(
    const std::vector<StrokePoint>& points, const QRectF& rect, QPainter& painter, double now)
{
    if (!ink::usableRect(rect) || !std::isfinite(now))
        return;
    const auto drawn = ink::drawablePoints(points);
    if (drawn.empty())
        return;
    // A point 0.2 seconds old gets 0.6. Points later than now are not cut out here and clamp to
    // full red.
    const auto alphaAt = [now](const StrokePoint& p) { return std::clamp(1 - 2 * (now - p.t), 0.0, 1.0); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double lw = std::max(3.0, 0.006 * rect.width());
    const QRectF box = ink::paintableRect(painter).adjusted(-lw - 2, -lw - 2, lw + 2, lw + 2);
    for (std::size_t i = 1; i < drawn.size(); ++i) {
        const double a = alphaAt(drawn[i]);
        // These are fresh copies, so clipping one segment does not move the start of the next.
        QPointF from = place(drawn[i - 1], rect), to = place(drawn[i], rect);
        if (!(a > 0) || !ink::clipSegment(from, to, box))
            continue;
        painter.setPen(QPen(rgba(1, 0, 0, a), lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(from, to);
    }
    // A trail of one point skips the loop above and shows only this dot.
    if (const double a = alphaAt(drawn.back()); a > 0) {
        const double r = std::max(4.0, 0.01 * rect.width());
        // Without this the last segment's pen would outline the dot and widen it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(rgba(1, 0, 0, a));
        painter.drawEllipse(place(drawn.back(), rect), r, r);
    }
    painter.restore();
}

} // namespace glyphory
