#include "render/ink/PenModel.h"

#include "render/ink/InkInput.h"

#include <QPaintDevice>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace glyphory {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double taperFloor = 0.25; // a tapered end keeps this share of its width
constexpr double taperLength = 2; // in base widths from either end
constexpr double nibAngle = pi / 4; // fountain pen nib without azimuth data
constexpr double farPixels = 1e5; // beyond this a segment is clipped before the rasteriser sees it

double pressureWidth(double p)
{
    return 0.4 + 0.8 * p;
}

// Arc vertices (excluding the start) so that the chord strays at most 0.15 pixel from the circle,
// and at least `least`.
int arcSteps(double radius, double sweep, int least = 2)
{
    if (!(radius > 0.15))
        return least;
    const double step = 2 * std::acos(1 - 0.15 / radius);
    return std::clamp(int(std::ceil(std::abs(sweep) / step)), least, 96);
}

void arc(QPainterPath& path, QPointF c, double r, double from, double to, bool start)
{
    const int n = arcSteps(r, to - from);
    for (int i = 0; i <= n; ++i) {
        const double a = from + (to - from) * i / n;
        const QPointF p(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0 && start)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
}

// One segment on its own: the hull of the circles (a, ra) and (b, rb), traced with growing angle
// (the winding every outline here has).
void addCapsule(QPainterPath& path, QPointF a, double ra, QPointF b, double rb)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double d = std::hypot(dx, dy);
    if (d <= std::abs(ra - rb)) {
        const bool aBigger = ra >= rb;
        arc(path, aBigger ? a : b, aBigger ? ra : rb, 0, 2 * pi, true);
        path.closeSubpath();
        return;
    }
    const double theta = std::atan2(dy, dx);
    const double beta = std::acos(std::clamp((ra - rb) / d, -1.0, 1.0));
    arc(path, a, ra, theta + beta, theta + 2 * pi - beta, true);
    arc(path, b, rb, theta - beta, theta + beta, false);
    path.closeSubpath();
}

// The outline of a chain of disks (centres `c`, radii `r`, no disk holding its neighbour whole)
// as one closed path: the outer tangents of each pair on either side, round joins on the outer side
// of a turn, round caps at both ends. Tracing the width profile once keeps every edge pixel's
// coverage exact; stamped per-segment outlines overlap along the stroke's edge, where the
// rasteriser adds their partial coverage up and the edge turns lumpy at every recorded point.
QPointF onCircle(QPointF c, double r, double a)
{
    return { c.x() + r * std::cos(a), c.y() + r * std::sin(a) };
}

void arcTo(QPainterPath& path, QPointF c, double r, double from, double to, int least)
{
    const int n = arcSteps(r, to - from, least);
    for (int i = 1; i <= n; ++i)
        path.lineTo(onCircle(c, r, from + (to - from) * i / n));
}

double wrapped(double a)
{
    a = std::remainder(a, 2 * pi);
    return a <= -pi ? a + 2 * pi : a;
}

// Where segment p0→p1 crosses q0→q1, when it does.
bool crossing(QPointF p0, QPointF p1, QPointF q0, QPointF q1, QPointF* at)
{
    const double rx = p1.x() - p0.x(), ry = p1.y() - p0.y(), sx = q1.x() - q0.x(), sy = q1.y() - q0.y();
    const double den = rx * sy - ry * sx;
    if (std::abs(den) < 1e-12)
        return false;
    const double qx = q0.x() - p0.x(), qy = q0.y() - p0.y();
    const double t = (qx * sy - qy * sx) / den, u = (qx * ry - qy * rx) / den;
    if (t < 0 || t > 1 || u < 0 || u > 1)
        return false;
    *at = QPointF(p0.x() + t * rx, p0.y() + t * ry);
    return true;
}

struct SideEdge {
    QPointF from, to;
    double angle = 0; // of both ends, seen from their disks' centres
    QPointF joint; // the centre the next edge turns about
    double radius = 0;
};

// One side of the outline, from the current point (edges[0].from) to the last edge's end. The
// outer side of a turn follows the joint's circle; on the inner side the two edges meet where
// they cross, or, where they miss each other (a turn tighter than the stroke is wide), through
// the joint's centre, which keeps the non-zero fill whole.
void traceSide(QPainterPath& path, const std::vector<SideEdge>& edges)
{
    QPointF last = edges[0].from;
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        const SideEdge& e = edges[i];
        const SideEdge& next = edges[i + 1];
        const double turn = wrapped(next.angle - e.angle);
        if (turn >= 0) {
            path.lineTo(e.to);
            arcTo(path, e.joint, e.radius, e.angle, e.angle + turn, 1);
            last = next.from;
            continue;
        }
        QPointF at;
        if (crossing(last, e.to, next.from, next.to, &at)) {
            path.lineTo(at);
            last = at;
            continue;
        }
        path.lineTo(e.to);
        path.lineTo(e.joint);
        path.lineTo(next.from);
        last = next.from;
    }
    path.lineTo(edges.back().to);
}

void addOutline(QPainterPath& path, const std::vector<QPointF>& c, const std::vector<double>& r)
{
    const std::size_t n = c.size();
    if (n == 1) {
        addCapsule(path, c[0], r[0], c[0], r[0]);
        return;
    }
    const std::size_t m = n - 1;
    std::vector<double> theta(m), beta(m);
    for (std::size_t k = 0; k < m; ++k) {
        const double dx = c[k + 1].x() - c[k].x(), dy = c[k + 1].y() - c[k].y();
        theta[k] = std::atan2(dy, dx);
        beta[k] = std::acos(std::clamp((r[k] - r[k + 1]) / std::hypot(dx, dy), -1.0, 1.0));
    }
    // Forward along one side, round the end, back along the other side, round the start; every
    // arc turns the same way, as the caps do.
    std::vector<SideEdge> edges(m);
    for (std::size_t k = 0; k < m; ++k) {
        const double a = theta[k] - beta[k];
        edges[k] = { onCircle(c[k], r[k], a), onCircle(c[k + 1], r[k + 1], a), a, c[k + 1], r[k + 1] };
    }
    path.moveTo(edges[0].from);
    traceSide(path, edges);
    arcTo(path, c[m], r[m], theta[m - 1] - beta[m - 1], theta[m - 1] + beta[m - 1], 2);
    for (std::size_t j = 0; j < m; ++j) {
        const std::size_t k = m - 1 - j;
        const double a = theta[k] + beta[k];
        edges[j] = { onCircle(c[k + 1], r[k + 1], a), onCircle(c[k], r[k], a), a, c[k], r[k] };
    }
    traceSide(path, edges);
    arcTo(path, c[0], r[0], theta[0] + beta[0], theta[0] - beta[0] + 2 * pi, 2);
    path.closeSubpath();
}

// Appends a disk to a chain, leaving out whichever of it and its neighbours the other holds
// whole (such a pair has no outer tangents; the larger disk already covers the smaller).
void chainDisk(std::vector<QPointF>& c, std::vector<double>& r, QPointF p, double rp)
{
    while (!c.empty()) {
        const double d = std::hypot(p.x() - c.back().x(), p.y() - c.back().y());
        if (d > std::abs(r.back() - rp) + 1e-9)
            break;
        if (r.back() >= rp)
            return;
        c.pop_back();
        r.pop_back();
    }
    c.push_back(p);
    r.push_back(rp);
}

// Clips the segment to `box`, its radii following along.
bool clipCapsule(QPointF& a, double& ra, QPointF& b, double& rb, const QRectF& box)
{
    double t0 = 0, t1 = 1;
    if (!ink::clipSegment(a, b, box, &t0, &t1))
        return false;
    const double r0 = ra + t0 * (rb - ra), r1 = ra + t1 * (rb - ra);
    ra = r0;
    rb = r1;
    return true;
}

bool far(QPointF p)
{
    return std::abs(p.x()) > farPixels || std::abs(p.y()) > farPixels;
}

} // namespace

std::optional<PenKind> PenModel::kind(std::string_view penID)
{
    static constexpr std::array<std::pair<std::string_view, PenKind>, 7> kinds { {
        { "pk.pen", PenKind::pen },
        { "pk.pencil", PenKind::pencil },
        { "pk.marker", PenKind::marker },
        { "pk.monoline", PenKind::monoline },
        { "pk.fountainPen", PenKind::fountainPen },
        { "pk.watercolor", PenKind::watercolor },
        { "pk.crayon", PenKind::crayon },
    } };
    for (const auto& [id, k] : kinds)
        if (id == penID)
            return k;
    return std::nullopt;
}

PenLook PenModel::look(PenKind kind)
{
    switch (kind) {
    case PenKind::pen:
        return { false, 1, 0, 1.2 };
    case PenKind::pencil:
        return { false, 0.6, 0.55, 2.5 };
    case PenKind::marker:
        return { true, 1, 0, 1 };
    case PenKind::monoline:
        return { false, 1, 0, 1 };
    case PenKind::fountainPen:
        return { false, 1, 0, 1.2 };
    case PenKind::watercolor:
        return { true, 0.5, 0.3, 1.5 };
    case PenKind::crayon:
        return { false, 1, 0.6, 1.3 };
    }
    return {};
}

bool PenModel::leavesInk(const Stroke& stroke)
{
    return kind(stroke.style.penID) && ink::unitWidth(stroke.style.width) > 0
        && ink::unitOpacity(stroke.style.opacity) > 0;
}

std::vector<double> PenModel::widths(
    PenKind kind, const std::vector<StrokePoint>& points, const std::vector<QPointF>& placed, double w)
{
    const std::size_t n = points.size();
    std::vector<double> out(n, w);
    const bool tapered = kind == PenKind::pen || kind == PenKind::fountainPen || kind == PenKind::pencil;
    // Arc length from the start to each point, for the tapered ends.
    std::vector<double> along(n, 0);
    for (std::size_t i = 1; i < n; ++i)
        along[i]
            = along[i - 1] + std::hypot(placed[i].x() - placed[i - 1].x(), placed[i].y() - placed[i - 1].y());
    const double total = n ? along.back() : 0;
    for (std::size_t i = 0; i < n; ++i) {
        const StrokePoint& p = points[i];
        double f = 1;
        switch (kind) {
        case PenKind::pen:
            f = pressureWidth(p.pressure);
            break;
        case PenKind::pencil: {
            f = 0.6 + 0.4 * p.pressure;
            if (p.altitude) // a pencil laid flat shades a wider band
                f *= 1 + 1.5 * (1 - std::clamp(*p.altitude, 0.0, pi / 2) / (pi / 2));
            break;
        }
        case PenKind::fountainPen: {
            const std::size_t j = i > 0 ? i - 1 : 0;
            const std::size_t k = i > 0 ? i : std::min<std::size_t>(1, n - 1);
            const double dir = std::atan2(placed[k].y() - placed[j].y(), placed[k].x() - placed[j].x());
            const double nib = p.azimuth ? *p.azimuth : nibAngle;
            f = pressureWidth(p.pressure) * (0.25 + 0.75 * std::abs(std::sin(dir - nib)));
            break;
        }
        case PenKind::crayon:
            f = 0.7 + 0.6 * p.pressure;
            break;
        case PenKind::watercolor:
            f = 1.5;
            break;
        case PenKind::marker:
        case PenKind::monoline:
            break;
        }
        if (tapered && w > 0) {
            const double reach = taperLength * w;
            const double end = std::min({ 1.0, along[i] / reach, (total - along[i]) / reach });
            f *= taperFloor + (1 - taperFloor) * std::max(0.0, end);
        }
        out[i] = w * f;
    }
    return out;
}

std::optional<PenModel::UnitBounds> PenModel::unitBounds(const Stroke& stroke)
{
    if (!kind(stroke.style.penID))
        return std::nullopt;
    return unitBounds(stroke.style, ink::drawablePoints(stroke.points));
}

std::optional<PenModel::UnitBounds> PenModel::unitBounds(
    const InkStyle& style, const std::vector<StrokePoint>& points)
{
    const auto k = kind(style.penID);
    if (!k || points.empty())
        return std::nullopt;
    UnitBounds b { points[0].x, points[0].y, points[0].x, points[0].y, 0 };
    for (const StrokePoint& p : points) {
        b.minX = std::min(b.minX, p.x);
        b.minY = std::min(b.minY, p.y);
        b.maxX = std::max(b.maxX, p.x);
        b.maxY = std::max(b.maxY, p.y);
    }
    b.pad = ink::unitWidth(style.width) * look(*k).widthBound / 2;
    return b;
}

int PenModel::grainNoise(int x, int y)
{
    std::uint32_t h = std::uint32_t(x) * 374761393u + std::uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return int(h & 255);
}

QImage PenModel::grainTile(double strength)
{
    QImage tile(grainSide, grainSide, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < grainSide; ++y) {
        auto* row = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < grainSide; ++x)
            row[x] = qRgba(0, 0, 0, 255 - int(std::lround(strength * grainNoise(x, y))));
    }
    return tile;
}

namespace {

// The tiles of the kinds with grain, made once.
const QImage& grainFor(double strength)
{
    static const std::array<std::pair<double, QImage>, 3> tiles { {
        { PenModel::look(PenKind::pencil).grain, PenModel::grainTile(PenModel::look(PenKind::pencil).grain) },
        { PenModel::look(PenKind::watercolor).grain,
            PenModel::grainTile(PenModel::look(PenKind::watercolor).grain) },
        { PenModel::look(PenKind::crayon).grain, PenModel::grainTile(PenModel::look(PenKind::crayon).grain) },
    } };
    for (const auto& [s, tile] : tiles)
        if (s == strength)
            return tile;
    return tiles[0].second;
}

} // namespace

void PenModel::draw(QPainter& pixels, const QRect& clip, const Stroke& stroke,
    const std::vector<StrokePoint>& points, const QRectF& inkRect, QPointF origin, double scale)
{
    const auto k = kind(stroke.style.penID);
    const double w = inkRect.width() * ink::unitWidth(stroke.style.width);
    const ink::InkColour colour = ink::strokeColour(stroke);
    if (!k || points.empty() || !(w > 0) || !(scale > 0) || !std::isfinite(scale) || clip.isEmpty()
        || !ink::finiteRect(inkRect) || !std::isfinite(origin.x()) || !std::isfinite(origin.y()))
        return;
    const PenLook pen = look(*k);
    const double alpha = colour.alpha * pen.alpha;
    if (!(alpha > 0))
        return;

    const std::size_t n = points.size();
    std::vector<QPointF> placed(n);
    for (std::size_t i = 0; i < n; ++i)
        placed[i] = QPointF(
            inkRect.x() + points[i].x * inkRect.width(), inkRect.y() + points[i].y * inkRect.height());
    const std::vector<double> width = widths(*k, points, placed, w);

    std::vector<QPointF> at(n);
    std::vector<double> radius(n);
    double maxRadius = 0;
    for (std::size_t i = 0; i < n; ++i) {
        at[i] = QPointF((placed[i].x() - origin.x()) * scale, (placed[i].y() - origin.y()) * scale);
        radius[i] = width[i] / 2 * scale;
        maxRadius = std::max(maxRadius, radius[i]);
    }
    if (!std::isfinite(maxRadius))
        return;
    const QRectF reach = QRectF(clip).adjusted(-2, -2, 2, 2);
    const QRectF box = reach.adjusted(-maxRadius - 2, -maxRadius - 2, maxRadius + 2, maxRadius + 2);

    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    // Runs of segments that can reach the clip each become one outline; a segment far outside
    // is clipped and drawn on its own.
    std::vector<QPointF> runCentres;
    std::vector<double> runRadii;
    const auto endRun = [&] {
        if (!runCentres.empty())
            addOutline(path, runCentres, runRadii);
        runCentres.clear();
        runRadii.clear();
    };
    if (n == 1 && box.contains(at[0]))
        chainDisk(runCentres, runRadii, at[0], radius[0]);
    for (std::size_t i = 1; i < n; ++i) {
        QPointF a = at[i - 1], b = at[i];
        double ra = radius[i - 1], rb = radius[i];
        const double r = std::max(ra, rb);
        if (std::max(a.x(), b.x()) + r < reach.left() || std::min(a.x(), b.x()) - r > reach.right()
            || std::max(a.y(), b.y()) + r < reach.top() || std::min(a.y(), b.y()) - r > reach.bottom()) {
            endRun();
            continue;
        }
        if (far(a) || far(b)) {
            endRun();
            if (clipCapsule(a, ra, b, rb, box))
                addCapsule(path, a, ra, b, rb);
            continue;
        }
        if (runCentres.empty())
            chainDisk(runCentres, runRadii, a, ra);
        chainDisk(runCentres, runRadii, b, rb);
    }
    endRun();
    if (path.isEmpty())
        return;

    const QColor opaque = QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue), 1.0f);
    const QPainter::CompositionMode mode
        = pen.multiply ? QPainter::CompositionMode_Multiply : QPainter::CompositionMode_SourceOver;
    pixels.save();
    if (clip != QRect(0, 0, pixels.device()->width(), pixels.device()->height()))
        pixels.setClipRect(clip);
    if (pen.grain <= 0) {
        QColor c = opaque;
        c.setAlphaF(float(alpha));
        pixels.setRenderHint(QPainter::Antialiasing, true);
        pixels.setCompositionMode(mode);
        pixels.fillPath(path, c);
        pixels.restore();
        return;
    }
    // Grainy kinds: the ink opaque on a layer of its own, thinned by the grain, then laid on
    // with the opacity, so grain and overlaps never stack.
    const QRect layerRect = path.controlPointRect().toAlignedRect().adjusted(-1, -1, 1, 1).intersected(clip);
    if (layerRect.isEmpty()) {
        pixels.restore();
        return;
    }
    QImage layer(layerRect.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing, true);
        lp.translate(-layerRect.x(), -layerRect.y());
        lp.fillPath(path, opaque);
        lp.resetTransform();
        lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // The tile's corner sits on the ink rectangle's corner, rounded to a whole pixel.
        const QPoint grainOrigin(
            int(std::lround(std::clamp((inkRect.x() - origin.x()) * scale, -farPixels, farPixels))),
            int(std::lround(std::clamp((inkRect.y() - origin.y()) * scale, -farPixels, farPixels))));
        lp.setBrushOrigin(grainOrigin - layerRect.topLeft());
        lp.fillRect(layer.rect(), QBrush(grainFor(pen.grain)));
    }
    pixels.setCompositionMode(mode);
    pixels.setOpacity(alpha);
    pixels.drawImage(layerRect.topLeft(), layer);
    pixels.restore();
}

} // namespace glyphory
