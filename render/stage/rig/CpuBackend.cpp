#include "render/stage/rig/CpuBackend.h"

#include "render/scene/ValueHash.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/PixelOps.h"
#include "render/stage/rig/RowPool.h"
#include "render/stage/rig/Warp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace glyphory {

namespace {

using namespace pixelops;

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

GLYPHORY_AVX2_CLONES void lerpRow(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, uint32_t t)
{
    if (b) {
        for (int x = 0; x < n; ++x)
            out[x] = lerp(a[x], b[x], t);
    } else {
        for (int x = 0; x < n; ++x)
            out[x] = lerp(a[x], 0, t);
    }
}

// One row scaled up by a whole factor F: output pixel F·i + q mixes padded pixel i + 1 with its
// neighbour i + 1 + offset[q] at weight[q]. Each phase is worked out as a contiguous run (which
// the compiler vectorises) and the phases are then interleaved.
template<int F>
[[gnu::always_inline]] inline void upscaleLine(uint32_t* up, const uint32_t* line, int n, int width,
    const int* offset, const uint32_t* weight, uint32_t* phases)
{
    for (int q = 0; q < F; ++q) {
        uint32_t* out = phases + size_t(q) * size_t(n);
        const uint32_t* a = line + 1;
        const uint32_t* b = line + 1 + offset[q];
        const uint32_t w = weight[q];
        for (int i = 0; i < n; ++i)
            out[i] = lerp(a[i], b[i], w);
    }
    const int whole = std::min(n, width / F);
    for (int i = 0; i < whole; ++i)
        for (int q = 0; q < F; ++q)
            up[F * i + q] = phases[size_t(q) * size_t(n) + size_t(i)];
    for (int x = whole * F; x < width; ++x)
        up[x] = phases[size_t(x % F) * size_t(n) + size_t(x / F)];
}

GLYPHORY_AVX2_CLONES void upscaleLine2(uint32_t* up, const uint32_t* line, int n, int width,
    const int* offset, const uint32_t* weight, uint32_t* phases)
{
    upscaleLine<2>(up, line, n, width, offset, weight, phases);
}

GLYPHORY_AVX2_CLONES void upscaleLine4(uint32_t* up, const uint32_t* line, int n, int width,
    const int* offset, const uint32_t* weight, uint32_t* phases)
{
    upscaleLine<4>(up, line, n, width, offset, weight, phases);
}

// A band's rows for the scale-up, kept per pool thread so frames reuse them.
struct UpscaleScratch {
    std::vector<uint32_t> line, phases, up;
};
thread_local UpscaleScratch upscaleScratch;

} // namespace

bool CpuBackend::warp(QImage& target, const QRect& clip, const QImage& image, const Mat4& homography,
    double opacity, bool nearest, const QRect* content)
{
    return warpImage(target, clip, image, homography, opacity, nearest, m_pool, content);
}

namespace {

// The alpha bytes of a premultiplied ARGB32 image, row after row.
void alphaOf(const QImage& image, std::vector<std::uint8_t>& out)
{
    const int w = image.width(), h = image.height();
    out.resize(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        std::uint8_t* a = out.data() + std::size_t(y) * std::size_t(w);
        for (int x = 0; x < w; ++x)
            a[x] = std::uint8_t(row[x] >> 24);
    }
}

} // namespace

QImage CpuBackend::shadowImage(const PosedQuad& quad, int slot, int& factor, int& pad)
{
    const QuadShadow& s = *quad.shadow;
    const double sigma = std::max(0.0, s.sigma);
    // Decimate the silhouette so the blur stays short; the warp scales it back up.
    factor = std::clamp(int(sigma / 2), 1, 8);
    const double smallSigma = std::sqrt(std::max(0.0, sigma * sigma - (factor * factor - 1) / 12.0)) / factor;
    pad = int(std::ceil(3 * smallSigma)) + 1;
    const std::int64_t key = std::int64_t(valuehash::of(quad.sourceKey, sigma, s.colour.rgba()));
    if (const auto it = m_shadows.find(key); it != m_shadows.end() && quad.sourceKey != 0) {
        it->second.used = true;
        return it->second.image;
    }
    QImage small = kernels::downscale(quad.image, factor, m_pool);
    if (small.isNull())
        return {};
    // The silhouette takes only the caster's alpha: the same alpha casts the same shadow.
    Shape& shape = m_shapes[slot];
    shape.used = true;
    std::vector<std::uint8_t> alpha;
    alphaOf(small, alpha);
    if (!shape.blurred.isNull() && shape.size == small.size() && shape.sigma == sigma
        && shape.colour == s.colour.rgba() && shape.alpha == alpha) {
        if (quad.sourceKey != 0)
            m_shadows[key] = Kept { shape.blurred, true };
        return shape.blurred;
    }
    kernels::ColourMatrix m;
    m.r = m.g = m.b = { 0, 0, 0, 0 };
    m.bias = { s.colour.redF(), s.colour.greenF(), s.colour.blueF(), 0 };
    m.a = { 0, 0, 0, s.colour.alphaF() };
    kernels::colourMatrix(small, m, m_pool);
    QImage padded(small.width() + 2 * pad, small.height() + 2 * pad, kFormat);
    if (padded.isNull())
        return {};
    padded.fill(Qt::transparent);
    kernels::blendOver(padded, small, pad, pad, 1.0, m_pool);
    QImage blurred = smallSigma > 0.05 ? kernels::gaussianBlur(padded, smallSigma, m_pool) : padded;
    if (quad.sourceKey != 0)
        m_shadows[key] = Kept { blurred, true };
    shape = Shape { std::move(alpha), small.size(), sigma, s.colour.rgba(), blurred, true };
    return blurred;
}

bool CpuBackend::shadowQuad(const PosedQuad& quad, int slot, PosedQuad& shadow)
{
    int f = 1, pad = 0;
    const QImage blurred = shadowImage(quad, slot, f, pad);
    if (blurred.isNull())
        return false;
    const QuadShadow& s = *quad.shadow;
    shadow.image = blurred;
    shadow.homography
        = Mat4::scale(f, f, 1) * Mat4::translation(-pad * f + s.dx, -pad * f + s.dy, 0) * quad.homography;
    shadow.opacity = quad.opacity * s.opacity;
    shadow.sourceKey = std::int64_t(valuehash::of(quad.sourceKey, s.sigma, s.colour.rgba(), 1));
    shadow.soft = true;
    return true;
}

void CpuBackend::drawImage(QImage& target, const PosedQuad& quad, const Mat4& h, double opacity, int slot)
{
    if (quad.sourceKey == 0 || isRowCopy(h, quad.nearest)) {
        warp(target, target.rect(), quad.image, h, opacity, quad.nearest);
        return;
    }
    const QRect* content = contentOf(quad);
    // A plane drawn through the same map as in the last frame is blended from the pixels kept
    // then. A plane is kept only from its second still frame on, so moving planes pay nothing.
    const std::int64_t key = std::int64_t(valuehash::of(quad.sourceKey, slot));
    auto it = m_resampled.find(key);
    if (it == m_resampled.end() || !(it->second.map == h) || it->second.targetSize != target.size()) {
        m_resampled[key] = Resampled { h, target.size(), QImage(), QPoint(), true };
        warp(target, target.rect(), quad.image, h, opacity, false, content);
        return;
    }
    Resampled& kept = it->second;
    kept.used = true;
    if (kept.pixels.isNull()) {
        const QRect area = warpBounds(quad.image, h, target.rect());
        if (area.isEmpty())
            return;
        kept.pixels = QImage(area.size(), kFormat);
        if (kept.pixels.isNull())
            return;
        kept.pixels.fill(Qt::transparent);
        kept.at = area.topLeft();
        warp(kept.pixels, kept.pixels.rect(), quad.image, h * Mat4::translation(-area.left(), -area.top(), 0),
            1.0, false, content);
    }
    blendImageRows(target, target.rect(), kept.pixels, kept.at.x(), kept.at.y(), false, opacity, m_pool);
}

template<class T, class Find>
const T* CpuBackend::keptFromSecondFrame(
    std::unordered_map<std::int64_t, KeptOfSource<T>>& kept, std::int64_t sourceKey, Find find)
{
    // Found on the image's second frame, so images shown once (the grain's moving window) pay
    // nothing, and a moving plane over still pixels (a swaying wall's ink) gains.
    auto [it, added] = kept.try_emplace(sourceKey);
    KeptOfSource<T>& entry = it->second;
    entry.used = true;
    if (added)
        return nullptr;
    if (!entry.found) {
        entry.value = find();
        entry.found = true;
    }
    return &entry.value;
}

const ClearRuns* CpuBackend::clearRunsOf(const PosedQuad& quad)
{
    if (quad.sourceKey == 0)
        return nullptr;
    return keptFromSecondFrame(m_clearRuns, quad.sourceKey, [&] { return clearRuns(quad.image); });
}

const QRect* CpuBackend::contentOf(const PosedQuad& quad)
{
    return keptFromSecondFrame(m_contents, quad.sourceKey, [&] { return contentBounds(quad.image); });
}

static double magnification(const PosedQuad& quad)
{
    // Output pixels per image pixel along the shorter projected side.
    double x0, y0, x1, y1, x2, y2, w;
    const double iw = quad.image.width(), ih = quad.image.height();
    quad.homography.project(0, 0, x0, y0, w);
    quad.homography.project(iw, 0, x1, y1, w);
    quad.homography.project(0, ih, x2, y2, w);
    return std::min(std::hypot(x1 - x0, y1 - y0) / iw, std::hypot(x2 - x0, y2 - y0) / ih);
}

void CpuBackend::upscale(QImage& target, const QImage& src, const QRect& used, int factor, SoftRun* keep)
{
    // Bilinear by a whole factor: output x samples source x' = (x + 1/2) / F − 1/2, so each of
    // the F phases mixes a pixel with one neighbour at a fixed weight.
    const QRect out
        = QRect(used.left() * factor, used.top() * factor, used.width() * factor, used.height() * factor)
              .intersected(target.rect());
    if (out.isEmpty())
        return;
    int offset[8];
    uint32_t weight[8];
    for (int p = 0; p < factor; ++p) {
        const double d = (p + 0.5) / factor - 0.5; // in −1/2…1/2 of a source pixel
        offset[p] = d < 0 ? -1 : 1;
        weight[p] = uint32_t(std::lround(std::abs(d) * 256));
    }
    const int n = used.width();
    if (keep) {
        // The scaled-up pixels are kept for the next frames that draw the same run.
        if (keep->pixels.size() != out.size())
            keep->pixels = QImage(out.size(), kFormat);
        if (keep->pixels.isNull())
            keep = nullptr;
        else
            keep->at = out.topLeft();
    }
    m_pool.run(out.height(), [&](int r0, int r1) {
        UpscaleScratch& k = upscaleScratch;
        k.line.assign(size_t(n) + 2, 0u);
        k.phases.resize(size_t(n) * size_t(factor));
        k.up.resize(size_t(out.width()));
        const int shift = factor == 4 ? 2 : 1, mask = factor - 1; // factors are 2 or 4
        for (int y = out.top() + r0; y < out.top() + r1; ++y) {
            const int j = y >> shift, p = y & mask;
            const int jn = j + offset[p];
            const auto* a = reinterpret_cast<const uint32_t*>(src.constScanLine(j)) + used.left();
            const bool inside = jn >= used.top() && jn <= used.bottom();
            const auto* b
                = inside ? reinterpret_cast<const uint32_t*>(src.constScanLine(jn)) + used.left() : nullptr;
            lerpRow(k.line.data() + 1, a, b, n, weight[p]);
            uint32_t* up
                = keep ? reinterpret_cast<uint32_t*>(keep->pixels.scanLine(y - out.top())) : k.up.data();
            if (factor == 4)
                upscaleLine4(up, k.line.data(), n, out.width(), offset, weight, k.phases.data());
            else
                upscaleLine2(up, k.line.data(), n, out.width(), offset, weight, k.phases.data());
            blendRow(reinterpret_cast<uint32_t*>(target.scanLine(y)) + out.left(), up, out.width(), 255);
        }
    });
}

void CpuBackend::drawReduced(QImage& target, const std::vector<Item>& items, int factor)
{
    // A run drawn exactly as in the last frame (same pixels, maps, opacities) is blended from
    // the scaled-up pixels kept then; they are kept from the run's second still frame on, so
    // runs that move every frame pay nothing for it.
    std::vector<SoftRun::Part> parts;
    parts.reserve(items.size());
    bool keyed = true;
    for (const Item& item : items) {
        keyed = keyed && item.quad->sourceKey != 0;
        parts.push_back({ item.quad->sourceKey, item.quad->homography, item.quad->opacity, item.slot });
    }
    SoftRun* keep = nullptr;
    if (keyed) {
        SoftRun& run = m_softRuns[std::int64_t(valuehash::of(items.front().slot, factor))];
        const bool same = run.parts == parts && run.factor == factor && run.targetSize == target.size();
        run.used = true;
        if (same && !run.pixels.isNull()) {
            blendImageRows(target, target.rect(), run.pixels, run.at.x(), run.at.y(), false, 1.0, m_pool);
            return;
        }
        if (same) {
            keep = &run;
        } else {
            run = SoftRun { std::move(parts), factor, target.size(), QImage(), QPoint(), true };
        }
    }
    QImage& scratch = m_scratch[factor];
    const QSize size((target.width() + factor - 1) / factor, (target.height() + factor - 1) / factor);
    if (scratch.size() != size)
        scratch = QImage(size, kFormat);
    if (scratch.isNull())
        return;
    const Mat4 down = Mat4::scale(1.0 / factor, 1.0 / factor, 1);
    QRect used;
    for (const Item& item : items)
        used |= warpBounds(item.quad->image, item.quad->homography * down, scratch.rect());
    used = used.adjusted(-1, -1, 1, 1).intersected(scratch.rect());
    if (used.isEmpty()) {
        if (keep)
            keep->pixels = QImage();
        return;
    }
    for (int y = used.top(); y <= used.bottom(); ++y)
        std::fill_n(reinterpret_cast<uint32_t*>(scratch.scanLine(y)) + used.left(), used.width(), 0u);
    for (const Item& item : items)
        drawImage(scratch, *item.quad, item.quad->homography * down, item.quad->opacity,
            item.slot + 100000 * factor);
    upscale(target, scratch, used, factor, keep);
}

bool CpuBackend::draw(const DisplayList& list, QImage& target)
{
    if (target.format() != kFormat || target.size() != list.pixelSize || target.isNull())
        return false;
    for (auto& [key, kept] : m_resampled)
        kept.used = false;
    for (auto& [key, kept] : m_shadows)
        kept.used = false;
    for (auto& [slot, shape] : m_shapes)
        shape.used = false;
    for (auto& [key, kept] : m_softRuns)
        kept.used = false;
    for (auto& [key, kept] : m_clearRuns)
        kept.used = false;
    for (auto& [key, kept] : m_contents)
        kept.used = false;
    const QColor bg = list.background;
    target.fill(qPremultiply(bg.rgba()));

    // Shadows join the drawing order as soft quads just below their casters.
    std::vector<PosedQuad> shadows;
    shadows.reserve(list.quads.size());
    std::vector<Item> order;
    for (size_t i = 0; i < list.quads.size(); ++i) {
        const PosedQuad& quad = list.quads[i];
        PosedQuad shadow;
        if (quad.shadow && quad.shadow->opacity > 0 && shadowQuad(quad, int(i), shadow)) {
            shadows.push_back(std::move(shadow));
            order.push_back(Item { &shadows.back(), int(i) + 50000 });
        }
        order.push_back(Item { &quad, int(i) });
    }
    // Runs of soft quads are drawn at a reduced resolution and scaled up once: a quarter when
    // every quad of the run is magnified at least four times (glows, shadows), else a half.
    std::vector<RowCopy> copies;
    for (size_t i = 0; i < order.size();) {
        // Consecutive quads drawn by copying rows (the vignette and grain over the whole frame)
        // are blended in one pass.
        copies.clear();
        for (; i < order.size() && !order[i].quad->soft; ++i) {
            const PosedQuad& quad = *order[i].quad;
            const auto shift
                = quad.image.format() == kFormat ? rowShift(quad.homography, quad.nearest) : std::nullopt;
            if (!shift)
                break;
            copies.push_back({ &quad.image, *shift, quad.opacity, clearRunsOf(quad) });
        }
        if (!copies.empty()) {
            blendRowCopies(target, target.rect(), copies, m_pool);
            continue;
        }
        if (!order[i].quad->soft) {
            drawImage(
                target, *order[i].quad, order[i].quad->homography, order[i].quad->opacity, order[i].slot);
            ++i;
            continue;
        }
        std::vector<Item> run;
        bool magnified = true;
        while (i < order.size() && order[i].quad->soft) {
            magnified = magnified && magnification(*order[i].quad) >= 4;
            run.push_back(order[i++]);
        }
        drawReduced(target, run, magnified ? 4 : 2);
    }
    // What this frame did not use is let go.
    std::erase_if(m_resampled, [](const auto& e) { return !e.second.used; });
    std::erase_if(m_shadows, [](const auto& e) { return !e.second.used; });
    std::erase_if(m_shapes, [](const auto& e) { return !e.second.used; });
    std::erase_if(m_softRuns, [](const auto& e) { return !e.second.used; });
    std::erase_if(m_clearRuns, [](const auto& e) { return !e.second.used; });
    std::erase_if(m_contents, [](const auto& e) { return !e.second.used; });
    return true;
}

} // namespace glyphory