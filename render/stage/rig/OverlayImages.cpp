#include "render/stage/rig/OverlayImages.h"

#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <future>
#include <mutex>
#include <vector>

namespace glyphory {

namespace {

// The grain's generator: one 32-bit linear congruential step per pixel, in row order.
constexpr std::uint32_t kGrainSeed = 0x9E3779B9u;
constexpr std::uint32_t kGrainMul = 1664525u;
constexpr std::uint32_t kGrainAdd = 1013904223u;

// The generator's state `steps` steps after `state`, by squaring the step (so each band of rows
// starts where the row before it ended, without drawing the rows above).
std::uint32_t advanced(std::uint32_t state, std::uint64_t steps)
{
    std::uint32_t mul = 1, add = 0; // the accumulated step: x → mul·x + add
    std::uint32_t stepMul = kGrainMul, stepAdd = kGrainAdd; // the step applied 2^k times
    for (; steps; steps >>= 1) {
        if (steps & 1) {
            mul *= stepMul;
            add = add * stepMul + stepAdd;
        }
        stepAdd = (stepMul + 1) * stepAdd;
        stepMul *= stepMul;
    }
    return mul * state + add;
}

// Canvas sizes kept: stage canvases are 1920 × 1080 or 1080 × 1920 points, and one to spare.
constexpr std::size_t kKeptSizes = 3;

// A size is entered before its pixels are made, so a second rig (or the application's warm-up)
// asking for it meanwhile waits for that one making instead of making it again.
struct Kept {
    double width = 0;
    double height = 0;
    std::uint64_t making = 0; // which making entered it
    std::shared_future<OverlayImages> images;
};

std::mutex g_lock;
std::vector<Kept> g_kept; // guarded by g_lock; most recently used first
std::uint64_t g_makings = 0; // guarded by g_lock

// Takes a size out again when its making failed, so that a later rig tries again.
void forget(std::uint64_t making)
{
    const std::lock_guard lock(g_lock);
    std::erase_if(g_kept, [&](const Kept& k) { return k.making == making; });
}

} // namespace

QImage vignetteImage(double width, double height, RowPool& pool)
{
    const int w = int(width), h = int(height);
    const double r = 0.5 * std::sqrt(double(w) * w + double(h) * h);
    // A pixel's distance from the centre is made of half-pixel steps, exact in doubles, so the
    // gradient is symmetric to the last bit: the top-left quarter is computed and mirrored.
    const int qw = (w + 1) / 2, qh = (h + 1) / 2;
    const QImage quarter = kernels::radialGradient(qw, qh, QPointF(w / 2.0, h / 2.0), 0.45 * r, r,
        QColor(0, 0, 0, 0), QColor::fromRgbF(0, 0, 0, 0.55f), pool);
    if (quarter.isNull())
        return {};
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    uchar* const bits = image.bits(); // scanLine() would detach on every thread
    const qsizetype stride = image.bytesPerLine();
    pool.run(h, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const auto* from
                = reinterpret_cast<const std::uint32_t*>(quarter.constScanLine(y < qh ? y : h - 1 - y));
            auto* row = reinterpret_cast<std::uint32_t*>(bits + y * stride);
            std::copy(from, from + qw, row);
            std::reverse_copy(from, from + (w - qw), row + qw);
        }
    });
    return image;
}

QImage grainImage(double width, double height, RowPool& pool)
{
    const int w = int(width), h = int(height);
    if (w < 1 || h < 1)
        return {};
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    // Rows through the bits taken here: scanLine() would detach on every thread.
    uchar* const bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    pool.run(h, [&](int begin, int end) {
        std::uint32_t state = advanced(kGrainSeed, std::uint64_t(begin) * std::uint64_t(w));
        for (int y = begin; y < end; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(bits + y * stride);
            for (int x = 0; x < w; ++x) {
                state = state * kGrainMul + kGrainAdd;
                const double g = double(state >> 8) / 16777216.0;
                const double s = 2 * g - 1;
                const std::uint32_t a = std::uint32_t(std::abs(s) * 11.475);
                row[x] = s > 0 ? (a << 24 | a << 16 | a << 8 | a) : (a << 24);
            }
        }
    });
    return image;
}

OverlayImages overlayImages(double width, double height, RowPool& pool)
{
    std::promise<OverlayImages> promise;
    std::shared_future<OverlayImages> kept;
    std::uint64_t making = 0;
    {
        const std::lock_guard lock(g_lock);
        const auto it = std::find_if(g_kept.begin(), g_kept.end(),
            [&](const Kept& k) { return k.width == width && k.height == height; });
        if (it != g_kept.end()) {
            std::rotate(g_kept.begin(), it, it + 1);
            kept = g_kept.front().images;
        } else {
            if (g_kept.size() == kKeptSizes)
                g_kept.pop_back();
            making = ++g_makings;
            g_kept.insert(g_kept.begin(), Kept { width, height, making, promise.get_future().share() });
        }
    }
    // Waited for outside the lock, which a failed making takes to forget its size.
    if (kept.valid())
        return kept.get();
    OverlayImages made;
    try {
        made = { vignetteImage(width, height, pool), grainImage(width + 64, height + 64, pool) };
    } catch (...) {
        forget(making);
        promise.set_exception(std::current_exception());
        throw;
    }
    if (made.vignette.isNull() || made.grain.isNull())
        forget(making); // out of memory or out of range: handed out as it is, but not kept
    promise.set_value(made);
    return made;
}

} // namespace glyphory
