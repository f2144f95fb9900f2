/*
 * Turns recorded stroke data into bounded numbers for drawing, and cuts lines to the area a
 * painter can show. The point filter, the style clamps and the colour choice read the stroke and
 * return checked copies, leaving the stroke itself unchanged. The clipping half works in whatever
 * coordinates the line and box share: clipPolyline runs clipSegment over each segment and joins
 * touching results into runs. The hash stands apart, reading the raw fields before any filtering.
 * Nothing is kept between calls.
 */
#include "render/ink/InkInput.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include <QPaintDevice>
#include <QTransform>

namespace glyphory::ink {

bool finiteRect(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width())
        && std::isfinite(r.height());
}

bool usableRect(const QRectF& r, double minSide)
{
    // The comparison is strict, so with minSide 0 an empty rectangle fails, and so does one with a
    // negative side.
    return finiteRect(r) && r.width() > minSide && r.height() > minSide;
}

namespace {

bool drawable(const StrokePoint& p)
{
    return std::isfinite(p.t) && std::isfinite(p.x) && std::isfinite(p.y)
        && std::abs(p.x) <= maxUnitCoordinate && std::abs(p.y) <= maxUnitCoordinate;
}

std::optional<double> finiteOrNone(const std::optional<double>& v)
{
    return v && std::isfinite(*v) ? v : std::nullopt;
}

} // namespace

std::vector<StrokePoint> drawablePoints(const std::vector<StrokePoint>& points, std::optional<double> until)
{
    std::vector<StrokePoint> out;
    out.reserve(std::min(points.size(), maxDrawnPoints));
    // Thinning decides from the input count, so a stroke keeps the same points whether it is cut
    // by time or not (the drawn part of a live stroke matches the finished one).
    const std::size_t stride
        = points.size() > maxDrawnPoints ? (points.size() + maxDrawnPoints - 1) / maxDrawnPoints : 1;
    // For 40000 points the stride is (40000 + 16383) / 16384 = 3, so indexes 0, 3, 6 and so on are
    // kept.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const StrokePoint& p = points[i];
        // Written as a negation so that a NaN time also fails. The loop goes on instead of
        // stopping, so points out of time order are still tested one by one.
        if (until && !(p.t <= *until))
            continue;
        if (i % stride != 0 && i + 1 != points.size())
            continue;
        if (!drawable(p))
            continue;
        StrokePoint q = p;
        // clamp alone would pass a NaN through, hence the finite test first.
        q.pressure = std::isfinite(p.pressure) ? std::clamp(p.pressure, 0.0, 1.0) : 1.0;
        q.altitude = finiteOrNone(p.altitude);
        q.azimuth = finiteOrNone(p.azimuth);
        out.push_back(q);
    }
    return out;
}

double unitOpacity(double opacity)
{
    return std::isfinite(opacity) ? std::clamp(opacity, 0.0, 1.0) : 0.0;
}

double unitWidth(double width)
{
    return std::isfinite(width) && width > 0 ? std::min(width, maxWidthFraction) : 0.0;
}

InkColour strokeColour(const Stroke& stroke)
{
    RGB rgb = colourRGB(stroke.colourRole);
    if (const auto& hex = stroke.style.colorHex; hex && hex->size() == 7 && hex->front() == '#') {
        bool digits = true;
        // isxdigit is undefined for negative values, which a plain char can hold, hence the cast.
        // One bad digit keeps the role's colour.
        for (std::size_t i = 1; i < 7; ++i)
            digits = digits && std::isxdigit(static_cast<unsigned char>((*hex)[i]));
        if (digits)
            rgb = rgbFromHex(*hex);
    }
    return { rgb.red, rgb.green, rgb.blue, unitOpacity(stroke.style.opacity) };
}

QRectF paintableRect(const QPainter& painter)
{
    if (painter.hasClipping())
        return painter.clipBoundingRect();
    const QPaintDevice* device = painter.device();
    if (!device)
        return {};
    bool invertible = false;
    const QTransform back = painter.combinedTransform().inverted(&invertible);
    if (!invertible)
        return {};
    // The device size is in pixels, so it goes back through the inverse transform: under a scale
    // of 2, an 800 pixel wide device gives 400. Under rotation this is the bounding box, larger
    // than what shows.
    return back.mapRect(QRectF(0, 0, device->width(), device->height()));
}

bool clipSegment(QPointF& a, QPointF& b, const QRectF& box, double* entry, double* exit)
{
    // t0 and t1 bound the kept part and only ever move towards each other. For x from -5 to 15 in
    // a box from 0 to 10, the left side gives -5 / -20 = 0.25 and the right 15 / 20 = 0.75.
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = { -dx, dx, -dy, dy };
    const double q[4] = { a.x() - box.left(), box.right() - a.x(), a.y() - box.top(), box.bottom() - a.y() };
    for (int i = 0; i < 4; ++i) {
        // The segment runs parallel to this side, so it lies wholly within or beyond it and there
        // is nothing to divide by.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    // Ends that stay inside are kept exactly as they were.
    const QPointF start(a.x() + t0 * dx, a.y() + t0 * dy), end(a.x() + t1 * dx, a.y() + t1 * dy);
    // Both new ends were computed from the original a before this write; computing the second one
    // afterwards would start from the moved point.
    if (t0 > 0)
        a = start;
    if (t1 < 1)
        b = end;
    if (entry)
        *entry = t0;
    if (exit)
        *exit = t1;
    return true;
}

std::vector<PolylineRun> clipPolyline(const std::vector<QPointF>& line, const QRectF& box)
{
    std::vector<PolylineRun> runs;
    if (line.empty())
        return runs;
    if (line.size() == 1) {
        if (box.contains(line[0]))
            runs.push_back({ line, 0 });
        return runs;
    }
    double along = 0;
    bool open = false; // the last run ends at the previous segment's (unclipped) end
    for (std::size_t i = 1; i < line.size(); ++i) {
        QPointF a = line[i - 1], b = line[i];
        // Measured before clipsegment moves a and b, because the distance along must count the
        // whole segment.
        const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
        double entry = 0, exit = 1;
        if (clipSegment(a, b, box, &entry, &exit)) {
            // Joining needs the previous segment to have ended uncut and this one to start uncut;
            // then a is already the run's last point. With segments 10 long, a second one entering
            // at 0.5 starts a run at 15.
            if (!(open && entry == 0))
                runs.push_back({ { a }, along + entry * length });
            runs.back().points.push_back(b);
            // The exact comparison holds because exit starts at 1 and changes only when a side
            // cuts the segment shorter.
            open = exit == 1;
        } else {
            open = false;
        }
        along += length;
    }
    return runs;
}

namespace {

// FNV-1a offset and a 64-bit multiply-xorshift mix per word: fast enough to run over every
// point of every stroke on each frame.
struct Hasher {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void word(std::uint64_t v)
    {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
    }
    void number(double d)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        word(bits);
    }
    void bytes(const std::uint8_t* data, std::size_t n)
    {
        // The length goes in first, so bytes cannot shift between neighbouring fields unnoticed,
        // and a zero-padded tail differs from real zero bytes.
        word(n);
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t v = 0;
            std::memcpy(&v, data + i, 8);
            word(v);
        }
        std::uint64_t tail = 0;
        if (n > i)
            std::memcpy(&tail, data + i, n - i);
        word(tail);
    }
    void text(const std::string& s) { bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
};

} // namespace

std::uint64_t strokeDataHash(const Stroke& stroke)
{
    Hasher h;
    h.word(stroke.points.size());
    for (const StrokePoint& p : stroke.points) {
        h.number(p.t);
        h.number(p.x);
        h.number(p.y);
        h.number(p.pressure);
        // A missing angle gets a value far outside any real angle, so it does not hash like an
        // angle of 0.
        h.number(p.altitude ? *p.altitude : -1e300);
        h.number(p.azimuth ? *p.azimuth : -1e300);
    }
    h.text(stroke.style.penID);
    h.number(stroke.style.width);
    h.number(stroke.style.opacity);
    h.text(stroke.style.colorHex.value_or(std::string("\x01")));
    // Any new stroke field that affects drawing has to be added to this function, or a change in
    // it would leave the hash as it was.
    h.word(std::uint64_t(stroke.colourRole));
    if (stroke.pkDrawing)
        h.bytes(stroke.pkDrawing->data(), stroke.pkDrawing->size());
    else
        h.word(0x5eed);
    return h.h;
}

} // namespace glyphory::ink
