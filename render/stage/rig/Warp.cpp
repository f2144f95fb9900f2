#include "render/stage/rig/Warp.h"

#include "render/stage/rig/PixelOps.h"
#include "render/stage/rig/RowPool.h"
#include "render/stage/rig/WarpSpan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace glyphory {

namespace {

using namespace pixelops;

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

// A perspective row's step ends, kept per pool thread so rows reuse them.
struct StepsScratch {
    std::vector<int64_t> fu, fv;
};
thread_local StepsScratch stepsScratch;

// Narrows [lo, hi] to the x where alpha + beta·x > 0.
inline void keepPositive(double alpha, double beta, double& lo, double& hi)
{
    if (beta > 0)
        lo = std::max(lo, -alpha / beta);
    else if (beta < 0)
        hi = std::min(hi, -alpha / beta);
    else if (!(alpha > 0))
        hi = lo - 1;
}

// An identity up to a whole-pixel shift, possibly turned upside down (an image layer without
// the flip): drawn by copying rows, no resampling.
bool isWholePixelShift(const Mat4& m, int& dx, int& dy, bool& mirrored, bool snap = false)
{
    if (!(std::abs(m.m44) > 1e-12))
        return false;
    // Homogeneous: a matrix and its multiples map alike.
    const double k = 1 / m.m44;
    constexpr double eps = 1e-7;
    mirrored = m.m22 * k < 0;
    if (std::abs(m.m11 * k - 1) > eps || std::abs(std::abs(m.m22 * k) - 1) > eps || std::abs(m.m12 * k) > eps
        || std::abs(m.m21 * k) > eps || std::abs(m.m14 * k) > 1e-10 || std::abs(m.m24 * k) > 1e-10)
        return false;
    const double tx = m.m41 * k, ty = m.m42 * k;
    const double rx = std::round(tx), ry = std::round(ty);
    if (!snap && (std::abs(tx - rx) > 1e-4 || std::abs(ty - ry) > 1e-4))
        return false;
    if (std::abs(rx) > 1e9 || std::abs(ry) > 1e9)
        return false;
    dx = int(rx);
    dy = int(ry);
    return true;
}

// Narrows pixels [first, last] of a run whose positions are f0 + k·d (k from 0) to those with
// lo ≤ f0 + k·d ≤ hi, in whole integers.
void keepBetween(int64_t f0, int64_t d, int64_t lo, int64_t hi, int& first, int& last)
{
    if (d < 0) {
        keepBetween(-f0, -d, -hi, -lo, first, last);
        return;
    }
    if (d == 0) {
        if (f0 < lo || f0 > hi)
            last = first - 1;
        return;
    }
    const auto floorDiv = [](int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const auto ceilDiv = [&](int64_t a, int64_t b) { return -floorDiv(-a, b); };
    first = int(std::max<int64_t>(first, ceilDiv(lo - f0, d)));
    last = int(std::min<int64_t>(last, floorDiv(hi - f0, d)));
}

// The 16.16 positions whose bilinear taps can reach pixels [from, to) of one axis.
int64_t firstReaching(int from)
{
    return int64_t(from - 1) * 65536;
}
int64_t lastReaching(int to)
{
    return int64_t(to) * 65536 - 1;
}

} // namespace

QRect contentBounds(const QImage& image)
{
    if (image.format() != kFormat)
        return image.rect();
    int top = image.height(), bottom = -1, left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        int x0 = 0;
        while (x0 < image.width() && row[x0] == 0)
            ++x0;
        if (x0 == image.width())
            continue;
        int x1 = image.width() - 1;
        while (row[x1] == 0)
            --x1;
        top = std::min(top, y);
        bottom = y;
        left = std::min(left, x0);
        right = std::max(right, x1);
    }
    return bottom < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

void blendImageRows(QImage& target, const QRect& clip, const QImage& image, int dx, int ty, bool mirrored,
    double opacity, RowPool& pool)
{
    // Target row y shows source row y − ty, or ty − 1 − y when mirrored.
    const int top = mirrored ? ty - image.height() : ty;
    const QRect area
        = clip.intersected(target.rect()).intersected(QRect(dx, top, image.width(), image.height()));
    if (area.isEmpty())
        return;
    const uint32_t o = uint32_t(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
    target.bits(); // detached here, once: the bands' scanLine calls would each detach a shared image
    pool.run(area.height(), [&](int r0, int r1) {
        for (int y = area.top() + r0; y < area.top() + r1; ++y) {
            const int sy = mirrored ? ty - 1 - y : y - ty;
            auto* d = reinterpret_cast<uint32_t*>(target.scanLine(y)) + area.left();
            const auto* s = reinterpret_cast<const uint32_t*>(image.constScanLine(sy)) + (area.left() - dx);
            blendRow(d, s, area.width(), o);
        }
    });
}

double affineDeviation(const Mat4& h, double w, double hgt)
{
    double x0, y0, x1, y1, x2, y2, x3, y3, ww;
    h.project(0, 0, x0, y0, ww);
    h.project(w, 0, x1, y1, ww);
    h.project(0, hgt, x2, y2, ww);
    h.project(w, hgt, x3, y3, ww);
    // The affine map through the first three corners puts the fourth at c1 + c2 − c0.
    return std::hypot(x3 - (x1 + x2 - x0), y3 - (y1 + y2 - y0));
}

std::optional<RowShift> rowShift(const Mat4& homography, bool nearest)
{
    RowShift shift;
    if (!isWholePixelShift(homography, shift.dx, shift.ty, shift.mirrored, nearest))
        return std::nullopt;
    return shift;
}

ClearRuns clearRuns(const QImage& image)
{
    // Shorter runs save less than the split blend costs.
    constexpr int kShortest = 32;
    ClearRuns runs(std::size_t(std::max(0, image.height())), { 0, 0 });
    if (image.format() != kFormat)
        return runs;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        int best = 0, bestAt = 0;
        for (int x = 0; x < image.width();) {
            if (row[x] != 0) {
                ++x;
                continue;
            }
            const int from = x;
            while (x < image.width() && row[x] == 0)
                ++x;
            if (x - from > best) {
                best = x - from;
                bestAt = from;
            }
        }
        if (best >= kShortest)
            runs[std::size_t(y)] = { bestAt, bestAt + best };
    }
    return runs;
}

void blendRowCopies(QImage& target, const QRect& clip, std::span<const RowCopy> copies, RowPool& pool)
{
    struct Placed {
        const RowCopy* copy;
        QRect area;
        uint32_t opacity;
    };
    std::vector<Placed> placed;
    placed.reserve(copies.size());
    QRect rows;
    const QRect bounds = clip.intersected(target.rect());
    for (const RowCopy& c : copies) {
        const QImage& image = *c.image;
        const int top = c.shift.mirrored ? c.shift.ty - image.height() : c.shift.ty;
        const QRect area = bounds.intersected(QRect(c.shift.dx, top, image.width(), image.height()));
        if (area.isEmpty())
            continue;
        placed.push_back({ &c, area, uint32_t(std::lround(std::clamp(c.opacity, 0.0, 1.0) * 255)) });
        rows |= area;
    }
    if (rows.isEmpty())
        return;
    target.bits(); // detached here, once: the bands' scanLine calls would each detach a shared image
    pool.run(rows.height(), [&](int r0, int r1) {
        for (int y = rows.top() + r0; y < rows.top() + r1; ++y) {
            auto* line = reinterpret_cast<uint32_t*>(target.scanLine(y));
            for (const Placed& p : placed) {
                if (y < p.area.top() || y > p.area.bottom())
                    continue;
                const RowCopy& c = *p.copy;
                const int sy = c.shift.mirrored ? c.shift.ty - 1 - y : y - c.shift.ty;
                const auto* s = reinterpret_cast<const uint32_t*>(c.image->constScanLine(sy));
                const int dx = c.shift.dx;
                const int from = p.area.left(), to = p.area.right() + 1;
                // A transparent source pixel leaves the target as it is: its run is passed over.
                const auto clear = c.clear ? (*c.clear)[std::size_t(sy)] : std::pair { 0, 0 };
                if (clear.second <= clear.first) {
                    blendRow(line + from, s + (from - dx), to - from, p.opacity);
                    continue;
                }
                const int gapFrom = std::clamp(clear.first + dx, from, to);
                const int gapTo = std::clamp(clear.second + dx, gapFrom, to);
                if (gapFrom > from)
                    blendRow(line + from, s + (from - dx), gapFrom - from, p.opacity);
                if (to > gapTo)
                    blendRow(line + gapTo, s + (gapTo - dx), to - gapTo, p.opacity);
            }
        }
    });
}

bool isRowCopy(const Mat4& homography, bool nearest)
{
    int dx = 0, dy = 0;
    bool mirrored = false;
    return isWholePixelShift(homography, dx, dy, mirrored, nearest);
}

QRect warpBounds(const QImage& image, const Mat4& h, const QRect& clip)
{
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const auto& [u, v] : { std::pair { 0.0, 0.0 }, { double(image.width()), 0.0 },
             { 0.0, double(image.height()) }, { double(image.width()), double(image.height()) } }) {
        double x, y, w;
        h.project(u, v, x, y, w);
        if (!(w > 0) || !std::isfinite(x) || !std::isfinite(y))
            return {};
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    const double big = 1e7;
    if (maxX < -big || maxY < -big || minX > big || minY > big)
        return {};
    const QRect box(
        QPoint(int(std::floor(std::max(minX, -big))) - 1, int(std::floor(std::max(minY, -big))) - 1),
        QPoint(int(std::ceil(std::min(maxX, big))) + 1, int(std::ceil(std::min(maxY, big))) + 1));
    return box.intersected(clip);
}

bool warpImage(QImage& target, const QRect& clip, const QImage& input, const Mat4& h, double opacity,
    bool nearest, RowPool& pool, const QRect* content)
{
    if (input.isNull() || !(opacity > 0))
        return false;
    const QImage image = input.format() == kFormat ? input : input.convertToFormat(kFormat);
    if (image.width() > 32767 || image.height() > 32767)
        return false;
    int sx = 0, sy = 0;
    bool mirrored = false;
    if (isWholePixelShift(h, sx, sy, mirrored, nearest)) {
        blendImageRows(target, clip, image, sx, sy, mirrored, opacity, pool);
        return true;
    }
    const QRect area = warpBounds(image, h, clip);
    if (area.isEmpty())
        return false;
    const int iw = image.width(), ih = image.height();
    // Samples whose taps all lie outside the content are transparent and leave the target as
    // it is, so runs of them are passed over (whole steps on a perspective row).
    const QRect inside = content ? content->intersected(image.rect()) : image.rect();
    if (inside.isEmpty())
        return false;
    const int64_t uLo = firstReaching(inside.left()), uHi = lastReaching(inside.right() + 1);
    const int64_t vLo = firstReaching(inside.top()), vHi = lastReaching(inside.bottom() + 1);
    const bool affine = affineDeviation(h, iw, ih) <= 0.125;
    Mat4 inv;
    if (affine) {
        // The affine map through three corners, inverted.
        double x0, y0, x1, y1, x2, y2, w;
        h.project(0, 0, x0, y0, w);
        h.project(iw, 0, x1, y1, w);
        h.project(0, ih, x2, y2, w);
        Mat4 a;
        a.m11 = (x1 - x0) / iw;
        a.m12 = (y1 - y0) / iw;
        a.m21 = (x2 - x0) / ih;
        a.m22 = (y2 - y0) / ih;
        a.m41 = x0;
        a.m42 = y0;
        if (!a.invertHomography(inv))
            return false;
    } else if (!h.invertHomography(inv)) {
        return false;
    }
    const uint32_t op = uint32_t(std::lround(std::clamp(opacity, 0.0, 1.0) * 255));
    const warpspan::Source source { image.constBits(), image.bytesPerLine(), iw, ih };
    constexpr double one = 65536.0;
    target.bits(); // detached here, once: the bands' scanLine calls would each detach a shared image
    pool.run(area.height(), [&](int r0, int r1) {
        for (int y = area.top() + r0; y < area.top() + r1; ++y) {
            const double py = y + 0.5;
            // Source coordinates along the row, homogeneous: (a + b·px) / (c + d·px).
            const double ua = py * inv.m21 + inv.m41, ub = inv.m11;
            const double va = py * inv.m22 + inv.m42, vb = inv.m12;
            const double wa = py * inv.m24 + inv.m44, wb = inv.m14;
            // The pixel centres whose sample can touch the image: -1 < u < w + 1, likewise v, w > 0.
            double lo = area.left() + 0.5, hi = area.right() + 0.5;
            keepPositive(wa, wb, lo, hi);
            keepPositive(ua + 1.0 * wa, ub + 1.0 * wb, lo, hi);
            keepPositive((iw + 1.0) * wa - ua, (iw + 1.0) * wb - ub, lo, hi);
            keepPositive(va + 1.0 * wa, vb + 1.0 * wb, lo, hi);
            keepPositive((ih + 1.0) * wa - va, (ih + 1.0) * wb - vb, lo, hi);
            if (!(hi >= lo))
                continue;
            const int xs = std::max(area.left(), int(std::floor(lo - 0.5)));
            const int xe = std::min(area.right(), int(std::ceil(hi - 0.5)));
            auto* row = reinterpret_cast<uint32_t*>(target.scanLine(y));
            if (affine) {
                const double px = xs + 0.5;
                int64_t fu = int64_t(std::llround((ua + ub * px - 0.5) * one));
                int64_t fv = int64_t(std::llround((va + vb * px - 0.5) * one));
                const int64_t du = int64_t(std::llround(ub * one)), dv = int64_t(std::llround(vb * one));
                int first = 0, last = xe - xs;
                keepBetween(fu, du, uLo, uHi, first, last);
                keepBetween(fv, dv, vLo, vHi, first, last);
                if (last >= first)
                    warpspan::draw(row + xs + first, last - first + 1, source, fu + first * du,
                        fv + first * dv, du, dv, op);
            } else {
                // Exact every 8 pixels and linear in between: over so short a step the stage's
                // perspective bends a sample position by a small fraction of a pixel.
                const auto exact = [&](double px, int64_t& fu, int64_t& fv) {
                    const double r = one / std::max(1e-12, wa + wb * px);
                    fu = int64_t((ua + ub * px) * r - 0.5 * one);
                    fv = int64_t((va + vb * px) * r - 0.5 * one);
                };
                // The step ends are worked out first, then the row is drawn in one call.
                std::vector<int64_t>& fu = stepsScratch.fu;
                std::vector<int64_t>& fv = stepsScratch.fv;
                const int n = xe - xs + 1;
                const auto steps = std::size_t((n + 7) / 8);
                fu.resize(steps + 1);
                fv.resize(steps + 1);
                exact(xs + 0.5, fu[0], fv[0]);
                for (std::size_t k = 0; k < steps; ++k) {
                    const int x0 = xs + 8 * int(k);
                    exact(x0 + std::min(8, xe - x0 + 1) + 0.5, fu[k + 1], fv[k + 1]);
                }
                // A step's positions lie between its two ends.
                const auto reaches = [&](std::size_t k) {
                    return std::max(fu[k], fu[k + 1]) >= uLo && std::min(fu[k], fu[k + 1]) <= uHi
                        && std::max(fv[k], fv[k + 1]) >= vLo && std::min(fv[k], fv[k + 1]) <= vHi;
                };
                std::size_t first = 0, end = steps;
                while (first < end && !reaches(first))
                    ++first;
                while (end > first && !reaches(end - 1))
                    --end;
                if (end > first) {
                    const int from = 8 * int(first), to = std::min(n, 8 * int(end));
                    warpspan::drawSteps(
                        row + xs + from, to - from, source, fu.data() + first, fv.data() + first, op);
                }
            }
        }
    });
    return affine;
}

} // namespace glyphory
