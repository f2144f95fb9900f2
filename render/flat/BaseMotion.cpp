#include "render/flat/BaseMotion.h"

#include "render/stage/rig/PixelOps.h"
#include "render/stage/rig/RowPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Output columns [x0, x1) of one copy that read the padded source columns x + shift and
// x + shift + 1. Copies are near-unit scales, so a copy is a few long runs of contiguous reads
// that the compiler vectorises; columns that read only padding are in no run.
struct Run {
    int x0;
    int x1;
    int shift;
};

struct CopyPlan {
    std::vector<Run> runs;
    std::vector<std::uint8_t> w1; // weight of the right column, 0…128, for each output byte
    int lo = 0; // padded columns the runs read: [lo, hi)
    int hi = 0;
};

// What one call shares between its bands. Kept per calling thread so that a steady render
// allocates nothing here after its first frame.
struct Plans {
    std::array<CopyPlan, 6> copies;
};

// What one band needs: a copy's vertically blended row (padded by two zero pixels either side)
// and the per-byte sums of the six copies (at most 6 × 255, so 16 bits suffice).
struct BandScratch {
    std::vector<std::uint32_t> row;
    std::vector<std::uint16_t> acc;
};

thread_local BandScratch bandScratch;

void planCopy(const MotionCopy& c, int srcWidth, const QRect& region, CopyPlan& plan)
{
    const int n = region.width();
    plan.runs.clear();
    plan.w1.resize(std::size_t(n) * 4);
    plan.lo = srcWidth + 4;
    plan.hi = 0;
    for (int x = 0; x < n; ++x) {
        const std::int32_t sx = fixedSource(region.left() + x, c.s, c.dx);
        const std::int32_t x0 = sx >> 7; // arithmetic shift: floor
        const auto w = std::uint8_t(sx & 127);
        std::memset(plan.w1.data() + std::size_t(x) * 4, w, 4);
        // Both taps in the zero padding (or beyond it): nothing to add.
        if (x0 < -1 || x0 >= srcWidth)
            continue;
        const int index = int(x0) + 2; // left tap in the padded row
        const int shift = index - x;
        if (!plan.runs.empty() && plan.runs.back().x1 == x && plan.runs.back().shift == shift)
            ++plan.runs.back().x1;
        else
            plan.runs.push_back({ x, x + 1, shift });
        plan.lo = std::min(plan.lo, index);
        plan.hi = std::max(plan.hi, index + 2);
    }
}

// Blends source rows y0 and y0 + 1 (either may be missing: transparent) into the padded row,
// over the padded columns [lo, hi) that the copy's runs read. False when the copy misses the row.
[[gnu::always_inline]] inline bool blendRows(
    const QImage& src, const CopyPlan& plan, std::int32_t sy, BandScratch& k)
{
    const int W = src.width(), H = src.height();
    const std::int32_t y0 = sy >> 7;
    const std::uint32_t wy = std::uint32_t(sy & 127);
    const bool top = y0 >= 0 && y0 < H, bottom = y0 + 1 >= 0 && y0 + 1 < H && wy > 0;
    const int c0 = std::max(plan.lo, 2) - 2, c1 = std::min(plan.hi, W + 2) - 2; // source columns
    if ((!top && !bottom) || c0 >= c1)
        return false;
    const auto* pa = top ? src.constScanLine(y0) + std::size_t(c0) * 4 : nullptr;
    const auto* pb = bottom ? src.constScanLine(y0 + 1) + std::size_t(c0) * 4 : nullptr;
    auto* row = reinterpret_cast<std::uint8_t*>(k.row.data() + 2 + c0);
    const std::size_t bytes = std::size_t(c1 - c0) * 4;
    // Byte by byte with 16-bit products, which the compiler turns into packed multiplies.
    const std::uint16_t w1 = std::uint16_t(wy), w0 = std::uint16_t(128 - wy);
    if (pa && pb) {
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = std::uint8_t((std::uint16_t(pa[i] * w0 + pb[i] * w1 + 64)) >> 7);
    } else if (pa) {
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = std::uint8_t((std::uint16_t(pa[i] * w0 + 64)) >> 7);
    } else {
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = std::uint8_t((std::uint16_t(pb[i] * w1 + 64)) >> 7);
    }
    return true;
}

// Adds the copy's horizontally interpolated row into the sums, run by run.
[[gnu::always_inline]] inline void addRuns(const CopyPlan& plan, const BandScratch& k, std::uint16_t* acc)
{
    const auto* row = reinterpret_cast<const std::uint8_t*>(k.row.data());
    const std::uint8_t* w1 = plan.w1.data();
    for (const Run& r : plan.runs) {
        const std::size_t b0 = std::size_t(r.x0) * 4, b1 = std::size_t(r.x1) * 4;
        const std::uint8_t* p = row + std::ptrdiff_t(r.shift) * 4;
        const std::uint8_t* q = p + 4;
        for (std::size_t i = b0; i < b1; ++i) {
            const std::uint16_t w = w1[i];
            acc[i] = std::uint16_t(acc[i] + (std::uint16_t(p[i] * (128 - w) + q[i] * w + 64) >> 7));
        }
    }
}

// The row loops in an AVX2 copy too, picked at load time where the processor has it.
GLYPHORY_AVX2_CLONES void averageRows(const QImage& src, QImage& dst, const std::array<MotionCopy, 6>& copies,
    const Plans& plans, const QRect& region, int yBegin, int yEnd)
{
    BandScratch& k = bandScratch;
    const std::size_t rowSize = std::size_t(src.width()) + 4;
    if (k.row.size() != rowSize)
        k.row.assign(rowSize, 0u); // the padding pixels stay zero: blends write inside them only
    const std::size_t bytes = std::size_t(region.width()) * 4;
    k.acc.resize(bytes);
    const std::size_t left = std::size_t(region.left()) * 4;
    const std::size_t right = std::size_t(region.right() + 1) * 4;
    const std::size_t lineBytes = std::size_t(src.width()) * 4;
    for (int y = yBegin; y < yEnd; ++y) {
        std::fill(k.acc.begin(), k.acc.end(), std::uint16_t(0));
        for (std::size_t i = 0; i < 6; ++i) {
            if (blendRows(src, plans.copies[i], fixedSource(y, copies[i].s, copies[i].dy), k))
                addRuns(plans.copies[i], k, k.acc.data());
        }
        const std::uint8_t* in = src.constScanLine(y);
        std::uint8_t* line = dst.scanLine(y);
        std::memcpy(line, in, left);
        std::memcpy(line + right, in + right, lineBytes - right);
        // Each byte is a sum of six 8-bit values (at most 1530): divided by 6, rounded half up,
        // as a multiply and shift (exact for these sums).
        std::uint8_t* out = line + left;
        for (std::size_t i = 0; i < bytes; ++i)
            out[i] = std::uint8_t((std::uint32_t(k.acc[i] + 3u) * 10923u) >> 16);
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
    if (src.isNull() || region.isEmpty())
        return src.copy();
    QImage dst(src.size(), QImage::Format_ARGB32_Premultiplied);
    if (dst.isNull())
        return dst;
    dst.setDevicePixelRatio(src.devicePixelRatio());
    // Rows outside the region are copied as they are; rows inside copy their margins as they go.
    const std::size_t lineBytes = std::size_t(src.width()) * 4;
    for (int y = 0; y < src.height(); ++y)
        if (y < region.top() || y > region.bottom())
            std::memcpy(dst.scanLine(y), src.constScanLine(y), lineBytes);
    thread_local Plans reused;
    Plans& plans = reused; // the bands run on other threads: they read this thread's plans
    for (std::size_t i = 0; i < 6; ++i)
        planCopy(copies[i], src.width(), region, plans.copies[i]);
    const auto rows = [&](int begin, int end) {
        averageRows(src, dst, copies, plans, region, region.top() + begin, region.top() + end);
    };
    if (bands == 1)
        rows(0, region.height());
    else
        RowPool::shared().run(region.height(), rows);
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
