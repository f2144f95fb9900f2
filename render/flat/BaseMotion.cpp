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
    if (!(Z > 0) || !std::isfinite(Z) || !(T.width() > 0) || !(T.height() > 0) || !(k > 0) || !std::isfinite(k))
        return std::nullopt;
    const QRectF& P = f.layout.photoPane;
    const QRectF& PR = *f.layout.photoRect;
    const double ax = PR.left() + f.viewport->cx * PR.width();
    const double ay = PR.top() + f.viewport->cy * PR.height();
    struct Map {
        double r, tx, ty;
    };
    std::array<Map, 6> maps{};
    double D = 0;
    const std::array<QPointF, 4> corners{P.topLeft(), P.bottomRight(), P.topRight(), P.bottomLeft()};
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& v = f.viewportMotion[i];
        const double r = v.zoom / Z;
        const double aix = PR.left() + v.cx * PR.width();
        const double aiy = PR.top() + v.cy * PR.height();
        maps[i] = {r, P.center().x() * (1 - r) + (ax - aix) * v.zoom, P.center().y() * (1 - r) + (ay - aiy) * v.zoom};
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
    std::array<MotionCopy, 6> out{};
    for (std::size_t i = 0; i < 6; ++i) {
        const double s = (maps[i].r - 1) * f0 + 1;
        out[i] = {s, ((s - 1) * T.left() + maps[i].tx * f0) * k, ((s - 1) * T.top() + maps[i].ty * f0) * k};
        if (!(s > 0) || !std::isfinite(s) || !std::isfinite(out[i].dx) || !std::isfinite(out[i].dy))
            return std::nullopt;
    }
    return out;
}

namespace {

// Source position of a destination pixel centre in 1/256 pixel, clamped so that every
// conversion stays inside int range whatever the copy's numbers are.
inline std::int32_t fixedSource(double dst, double s, double d)
{
    const double v = ((dst + 0.5 - d) / s - 0.5) * 256.0;
    return std::int32_t(std::clamp(v, -1.0e8, 1.0e8));
}

struct Column {
    std::int32_t x0;  // left source column (may be outside the image)
    std::uint32_t w1; // weight of the right column, 0…256
};

// Adds one moved copy's rows y0..y1 (destination) into the 16.16 accumulator `acc` (four
// channels per pixel, columns x0..x1 of the region).
void addCopy(const QImage& src, const MotionCopy& c, const std::vector<Column>& cols, int rx, int rw, int y,
             std::uint32_t* acc)
{
    const int W = src.width(), H = src.height();
    const std::int32_t sy = fixedSource(y, c.s, c.dy);
    const std::int32_t y0 = sy >> 8;  // arithmetic shift: floor
    const std::uint32_t wy1 = std::uint32_t(sy & 255), wy0 = 256 - wy1;
    const bool top = y0 >= 0 && y0 < H, bottom = y0 + 1 >= 0 && y0 + 1 < H;
    if (!top && !bottom)
        return;
    const auto* rowA = top ? reinterpret_cast<const std::uint32_t*>(src.constScanLine(y0)) : nullptr;
    const auto* rowB = bottom ? reinterpret_cast<const std::uint32_t*>(src.constScanLine(y0 + 1)) : nullptr;
    const std::uint32_t wa = top ? wy0 : 0, wb = bottom ? wy1 : 0;
    for (int i = 0; i < rw; ++i) {
        const Column col = cols[std::size_t(i)];
        const std::int32_t x0 = col.x0;
        const std::uint32_t wx1 = col.w1, wx0 = 256 - wx1;
        const bool l = x0 >= 0 && x0 < W, r = x0 + 1 >= 0 && x0 + 1 < W;
        const std::uint32_t p00 = (l && rowA) ? rowA[x0] : 0, p01 = (r && rowA) ? rowA[x0 + 1] : 0;
        const std::uint32_t p10 = (l && rowB) ? rowB[x0] : 0, p11 = (r && rowB) ? rowB[x0 + 1] : 0;
        std::uint32_t* a = acc + 4 * i;
        for (int ch = 0; ch < 4; ++ch) {
            const int sh = ch * 8;
            const std::uint32_t v = (((p00 >> sh) & 255) * wx0 + ((p01 >> sh) & 255) * wx1) * wa
                + (((p10 >> sh) & 255) * wx0 + ((p11 >> sh) & 255) * wx1) * wb;
            a[ch] += v;  // at most 255 × 65536 per copy; six copies fit 32 bits
        }
    }
    (void)rx;
}

void averageRows(const QImage& src, QImage& dst, const std::array<MotionCopy, 6>& copies,
                 const std::array<std::vector<Column>, 6>& cols, const QRect& region, int yBegin, int yEnd)
{
    std::vector<std::uint32_t> acc(std::size_t(region.width()) * 4);
    for (int y = yBegin; y < yEnd; ++y) {
        std::fill(acc.begin(), acc.end(), 0u);
        for (std::size_t i = 0; i < 6; ++i)
            addCopy(src, copies[i], cols[i], region.left(), region.width(), y, acc.data());
        auto* out = reinterpret_cast<std::uint32_t*>(dst.scanLine(y)) + region.left();
        for (int x = 0; x < region.width(); ++x) {
            std::uint32_t px = 0;
            for (int ch = 0; ch < 4; ++ch) {
                // Sum of six copies in 1/65536: divide by 6 × 65536, rounding to nearest.
                const std::uint32_t v = (acc[std::size_t(4 * x + ch)] + 196608u) / 393216u;
                px |= std::min(v, 255u) << (ch * 8);
            }
            out[x] = px;
        }
    }
}

}  // namespace

QImage averageCopies(const QImage& input, const std::array<MotionCopy, 6>& copies, const QRect& wanted, int bands)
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
            cols[i][std::size_t(x)] = {sx >> 8, std::uint32_t(sx & 255)};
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
            work.push_back(std::async(std::launch::async, [&, y0, y1] { averageRows(src, dst, copies, cols, region, y0, y1); }));
    }
    averageRows(src, dst, copies, cols, region, region.top(), std::min(region.bottom() + 1, region.top() + step));
    for (auto& w : work)
        w.get();
    return dst;
}

QImage applyBaseMotion(const QImage& image, const FrameState& frame, const std::optional<QRectF>& clip,
                       const QRectF& target)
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
        const QRectF px((r.left() - target.left()) * k, (r.top() - target.top()) * k, r.width() * k, r.height() * k);
        region = px.toAlignedRect().intersected(image.rect());
    }
    return averageCopies(image, *copies, region);
}

}  // namespace glyphory::flat
