#include "render/flat/BaseMotion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace glyphory::flat {

std::optional<std::array<MotionCopy, 6>> motionCopies(const FrameState& f, const QRectF& T, double k)
{
    if (f.viewportMotion.size() != 6 || !f.viewport || !f.layout.photoRect)
        return std::nullopt;
    const double Z = f.viewport->zoom;
    if (!(Z > 0) || !std::isfinite(Z) || !(T.width() > 0) || !(T.height() > 0) || !(k > 0)
        || !std::isfinite(k))
        return std::nullopt;
    const QRectF& P = f.layout.photoPane;
    const QRectF& PR = *f.layout.photoRect;
    const double ax = PR.left() + f.viewport->cx * PR.width();
    const double ay = PR.top() + f.viewport->cy * PR.height();
    struct Map {
        double r, tx, ty;
    };
    std::array<Map, 6> maps {};
    double D = 0;
    const std::array<QPointF, 4> corners { P.topLeft(), P.bottomRight(), P.topRight(), P.bottomLeft() };
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& v = f.viewportMotion[i];
        const double r = v.zoom / Z;
        const double aix = PR.left() + v.cx * PR.width();
        const double aiy = PR.top() + v.cy * PR.height();
        maps[i] = { r, P.center().x() * (1 - r) + (ax - aix) * v.zoom,
            P.center().y() * (1 - r) + (ay - aiy) * v.zoom };
        for (const QPointF& q : corners) {
            const double mx = maps[i].r * q.x() + maps[i].tx - q.x();
            const double my = maps[i].r * q.y() + maps[i].ty - q.y();
            D = std::max(D, 2 * std::hypot(mx, my));
        }
    }
    // A NaN sample makes the spread unusable: no blur rather than a garbage picture.
    if (!std::isfinite(D) || !(k * D > 0.05))
        return std::nullopt;
    const double f0 = std::min(1.0, 0.025 * std::min(P.width(), P.height()) / D);
    if (!std::isfinite(f0) || !(f0 > 0))
        return std::nullopt;
    std::array<MotionCopy, 6> out {};
    for (std::size_t i = 0; i < 6; ++i) {
        const double s = (maps[i].r - 1) * f0 + 1;
        out[i] = { s, ((s - 1) * T.left() + maps[i].tx * f0) * k, ((s - 1) * T.top() + maps[i].ty * f0) * k };
        if (!(s > 0) || !std::isfinite(s) || !std::isfinite(out[i].dx) || !std::isfinite(out[i].dy))
            return std::nullopt;
    }
    return out;
}

namespace {

// Source position of a destination pixel centre in 1/128 pixel, clamped so that every
// conversion stays inside int range whatever the copy's numbers are.
inline std::int32_t fixedSource(double dst, double s, double d)
{
    const double v = ((dst + 0.5 - d) / s - 0.5) * 128.0;
    return std::int32_t(std::clamp(v, -1.0e8, 1.0e8));
}

struct Column {
    std::int32_t index; // left source column + 2 in the padded row, clamped to a zero pair outside
    std::uint32_t w1; // weight of the right column, 0…128
};

constexpr std::uint32_t lanes = 0x00FF00FFu;

// Bilinear weights in 7 bits; two channels at a time in the 16-bit lanes of a 32-bit word
// (the technique of packed-pixel libraries), so a pixel costs a handful of integer operations.
inline std::uint32_t lerpLanes(std::uint32_t a, std::uint32_t b, std::uint32_t w1)
{
    return ((a * (128 - w1) + b * w1 + 0x00400040u) >> 7) & lanes;
}

struct Scratch {
    std::vector<std::uint32_t> row; // one copy's vertically blended source row, padded by two
    std::vector<std::uint32_t> accLo; // channels 0 and 2 of the sum of copies
    std::vector<std::uint32_t> accHi; // channels 1 and 3
};

// Adds one moved copy's destination row y into the accumulators.
void addCopy(const QImage& src, const MotionCopy& c, const std::vector<Column>& cols, int y, Scratch& k)
{
    const int W = src.width(), H = src.height();
    const std::int32_t sy = fixedSource(y, c.s, c.dy);
    const std::int32_t y0 = sy >> 7; // arithmetic shift: floor
    const std::uint32_t wy = std::uint32_t(sy & 127);
    const bool top = y0 >= 0 && y0 < H, bottom = y0 + 1 >= 0 && y0 + 1 < H && wy > 0;
    if (!top && !bottom)
        return;
    const auto* a = top ? reinterpret_cast<const std::uint32_t*>(src.constScanLine(y0)) : nullptr;
    const auto* b = bottom ? reinterpret_cast<const std::uint32_t*>(src.constScanLine(y0 + 1)) : nullptr;
    // Byte by byte with 16-bit products, which the compiler turns into packed multiplies.
    auto* row = reinterpret_cast<std::uint8_t*>(k.row.data() + 2);
    const std::size_t bytes = std::size_t(W) * 4;
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    const std::uint16_t w1 = std::uint16_t(wy), w0 = std::uint16_t(128 - wy);
    if (a && b) {
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = std::uint8_t((std::uint16_t(pa[i] * w0 + pb[i] * w1 + 64)) >> 7);
    } else if (a) {
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = std::uint8_t((std::uint16_t(pa[i] * w0 + 64)) >> 7);
    } else {
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = std::uint8_t((std::uint16_t(pb[i] * w1 + 64)) >> 7);
    }
    const std::uint32_t* padded = k.row.data();
    const std::size_t n = cols.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Column col = cols[i];
        const std::uint32_t p = padded[col.index], q = padded[col.index + 1];
        k.accLo[i] += lerpLanes(p & lanes, q & lanes, col.w1);
        k.accHi[i] += lerpLanes((p >> 8) & lanes, (q >> 8) & lanes, col.w1);
    }
}

void averageRows(const QImage& src, QImage& dst, const std::array<MotionCopy, 6>& copies,
    const std::array<std::vector<Column>, 6>& cols, const QRect& region, int yBegin, int yEnd)
{
    Scratch k;
    k.row.assign(std::size_t(src.width()) + 4, 0u);
    k.accLo.resize(std::size_t(region.width()));
    k.accHi.resize(std::size_t(region.width()));
    for (int y = yBegin; y < yEnd; ++y) {
        std::fill(k.accLo.begin(), k.accLo.end(), 0u);
        std::fill(k.accHi.begin(), k.accHi.end(), 0u);
        for (std::size_t i = 0; i < 6; ++i)
            addCopy(src, copies[i], cols[i], y, k);
        auto* out = reinterpret_cast<std::uint32_t*>(dst.scanLine(y)) + region.left();
        for (int x = 0; x < region.width(); ++x) {
            // Each lane holds a sum of six 8-bit values (at most 1530): divide by 6, rounded,
            // as a multiply and shift (exact for these sums).
            const std::uint32_t lo = k.accLo[std::size_t(x)], hi = k.accHi[std::size_t(x)];
            const std::uint32_t c0 = ((lo & 0xFFFFu) * 43691u + 131072u) >> 18;
            const std::uint32_t c2 = ((lo >> 16) * 43691u + 131072u) >> 18;
            const std::uint32_t c1 = ((hi & 0xFFFFu) * 43691u + 131072u) >> 18;
            const std::uint32_t c3 = ((hi >> 16) * 43691u + 131072u) >> 18;
            out[x] = c0 | (c1 << 8) | (c2 << 16) | (c3 << 24);
        }
    }
}

} // namespace

QImage averageCopies(
    const QImage& input, const std::array<MotionCopy, 6>& copies, const QRect& wanted, int bands)
{
    QImage src = input.format() == QImage::Format_ARGB32_Premultiplied
        ? input
        : input.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect region = wanted.intersected(src.rect());
    QImage dst = src.copy();
    if (dst.isNull() || region.isEmpty())
        return dst;
    std::array<std::vector<Column>, 6> cols;
    for (std::size_t i = 0; i < 6; ++i) {
        cols[i].resize(std::size_t(region.width()));
        for (int x = 0; x < region.width(); ++x) {
            const std::int32_t sx = fixedSource(region.left() + x, copies[i].s, copies[i].dx);
            // Columns wholly outside read the zero pairs padding the row on either side.
            const std::int32_t x0 = std::clamp<std::int32_t>(sx >> 7, -2, src.width());
            cols[i][std::size_t(x)] = { x0 + 2, std::uint32_t(sx & 127) };
        }
    }
    const int rows = region.height();
    if (bands <= 0)
        bands = int(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1u, 8u));
    bands = std::clamp(bands, 1, std::max(1, rows / 64));
    if (bands == 1) {
        averageRows(src, dst, copies, cols, region, region.top(), region.bottom() + 1);
        return dst;
    }
    std::vector<std::future<void>> work;
    const int step = (rows + bands - 1) / bands;
    for (int b = 1; b < bands; ++b) {
        const int y0 = region.top() + b * step, y1 = std::min(region.bottom() + 1, y0 + step);
        if (y0 < y1)
            work.push_back(std::async(
                std::launch::async, [&, y0, y1] { averageRows(src, dst, copies, cols, region, y0, y1); }));
    }
    averageRows(
        src, dst, copies, cols, region, region.top(), std::min(region.bottom() + 1, region.top() + step));
    for (auto& w : work)
        w.get();
    return dst;
}

QImage applyBaseMotion(
    const QImage& image, const FrameState& frame, const std::optional<QRectF>& clip, const QRectF& target)
{
    if (image.isNull() || !(target.width() > 0))
        return image;
    const double k = image.width() / target.width();
    const auto copies = motionCopies(frame, target, k);
    if (!copies)
        return image;
    QRect region = image.rect();
    if (clip) {
        const QRectF r = clip->intersected(target);
        if (r.isEmpty())
            return image.copy();
        const QRectF px(
            (r.left() - target.left()) * k, (r.top() - target.top()) * k, r.width() * k, r.height() * k);
        region = px.toAlignedRect().intersected(image.rect());
    }
    return averageCopies(image, *copies, region);
}

} // namespace glyphory::flat
