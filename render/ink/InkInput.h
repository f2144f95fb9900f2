#pragma once
// Lesson ink checked before it is drawn. Strokes come from lesson files and the tablet, so every
// number that places a point, sizes a line or a bitmap is checked here for finiteness and range
// first; what fails is left out rather than drawn wrong. Pure functions, any thread.

#include "core/lesson/Ink.h"

#include <QPainter>
#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace glyphory::ink {

// A drawn stroke keeps at most this many points; longer ones are thinned evenly (last point kept),
// which no real pen stroke comes near but bounds the work a hostile one can ask for.
constexpr std::size_t maxDrawnPoints = 16384;
// Points lie 0…1 across their ink rectangle; a little outside is normal, this far is not.
constexpr double maxUnitCoordinate = 16;

// A rectangle whose four numbers are finite.
bool finiteRect(const QRectF& r);
// The same, and wider and higher than `minSide`.
bool usableRect(const QRectF& r, double minSide = 0);

// The points fit to draw, in order: those whose t, x and y are finite and x, y within
// ±maxUnitCoordinate, up to `until` (lesson seconds, inclusive) when given; pressure clamped to
// 0…1 (not finite: 1); altitude and azimuth kept only when finite. Thinned to maxDrawnPoints.
std::vector<StrokePoint> drawablePoints(
    const std::vector<StrokePoint>& points, std::optional<double> until = std::nullopt);

// Style numbers as drawing uses them: opacity within 0…1 (not finite: 0); the width fraction
// within 0…maxWidthFraction (not finite or not above 0: 0, which draws nothing). No pen comes
// near a line a quarter of its pane wide; the cap keeps a hostile width from making every
// segment fill the whole frame.
constexpr double maxWidthFraction = 0.25;
double unitOpacity(double opacity);
double unitWidth(double width);

// The colour a stroke is drawn in: `style.colorHex` when it is exactly "#" and six hexadecimal
// digits, else the colour of its role; alpha is the style's opacity (within 0…1).
struct InkColour {
    double red = 0, green = 0, blue = 0, alpha = 0;
    bool operator==(const InkColour&) const = default;
};
InkColour strokeColour(const Stroke& stroke);

// The rectangle of the painter's coordinates it can draw into: its clip, else the whole device;
// empty when neither can be known.
QRectF paintableRect(const QPainter& painter);

// Clips the segment a–b to `box` (Liang–Barsky); false when none of it is inside. `entry` and
// `exit` receive how far along the segment (0…1) the kept part begins and ends; an end inside
// the box is left exactly as it was.
bool clipSegment(QPointF& a, QPointF& b, const QRectF& box, double* entry = nullptr, double* exit = nullptr);

// The parts of a polyline inside `box`, in order, each with the distance along the whole line at
// which it begins (so a dash pattern can go on where it would have been). A line that stays
// inside is one part. Lines far outside the drawn area are where the rasteriser spends its time,
// so everything drawn as lines goes through here first.
struct PolylineRun {
    std::vector<QPointF> points;
    double startDistance = 0;
};
std::vector<PolylineRun> clipPolyline(const std::vector<QPointF>& line, const QRectF& box);

// A hash of everything that decides how a stroke looks (points, style, colour role and pen
// data), so that a stroke whose data changes under the same id is not taken for the old one.
std::uint64_t strokeDataHash(const Stroke& stroke);

} // namespace glyphory::ink
