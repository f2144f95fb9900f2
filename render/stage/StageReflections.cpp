// The floor reflections of the stage's cards, selfie and pad.

#include "render/stage/StageReflections.h"

#include "render/stage/SameImage.h"
#include "render/stage/rig/ImageRecycler.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/RenderProfile.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace glyphory {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

// One row of a reflection: each channel from sharp `a` towards blurred `b` by `t`, times its
// pixel's fade (`mask` / 255), rounded and held to a byte. The vector loop does the same double
// operations in the same order, so both give the same bytes.
void mixRowScalar(uchar* out, const uchar* a, const uchar* b, const uchar* mask, double t, int n)
{
    for (int x = 0; x < n; ++x) {
        const double f = mask[x] / 255.0;
        for (int c = 0; c < 4; ++c)
            out[x * 4 + c]
                = uchar(std::clamp((a[x * 4 + c] + t * (b[x * 4 + c] - a[x * 4 + c])) * f + 0.5, 0.0, 255.0));
    }
}

#if defined(__x86_64__)
// One pixel's four channels in four double lanes.
[[gnu::target("avx2")]] void mixRowAvx2(
    uchar* out, const uchar* a, const uchar* b, const uchar* mask, double t, int n)
{
    const __m256d tt = _mm256_set1_pd(t), half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(),
                  top = _mm256_set1_pd(255.0);
    const __m128i bytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int x = 0; x < n; ++x) {
        std::int32_t pa, pb;
        std::memcpy(&pa, a + 4 * x, 4);
        std::memcpy(&pb, b + 4 * x, 4);
        const __m128i ia = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(pa));
        const __m128i ib = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(pb));
        const __m256d da = _mm256_cvtepi32_pd(ia);
        const __m256d diff = _mm256_cvtepi32_pd(_mm_sub_epi32(ib, ia));
        const __m256d f = _mm256_set1_pd(mask[x] / 255.0);
        __m256d v = _mm256_add_pd(da, _mm256_mul_pd(tt, diff));
        v = _mm256_add_pd(_mm256_mul_pd(v, f), half);
        // max/min return the second operand for NaN, as clamp's comparisons do not; v is finite.
        v = _mm256_min_pd(_mm256_max_pd(v, zero), top);
        const __m128i packed = _mm_shuffle_epi8(_mm256_cvttpd_epi32(v), bytes);
        const std::int32_t word = _mm_cvtsi128_si32(packed);
        std::memcpy(out + 4 * x, &word, 4);
    }
}
#endif

void mixRow(uchar* out, const uchar* a, const uchar* b, const uchar* mask, double t, int n)
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        mixRowAvx2(out, a, b, mask, t, n);
        return;
    }
#endif
    mixRowScalar(out, a, b, mask, t, n);
}

} // namespace

StageReflections::StageReflections(RowPool& pool)
    : m_pool(pool)
{ }

std::optional<QImage> StageReflections::mask(int width, int height, double feather)
{
    const int w = std::max(2, width), h = std::max(2, height);
    // The card, the pad and the selfie each ask for a mask of their own size every frame; one
    // kept mask would be rebuilt for each of them in turn.
    for (auto it = m_reflectionMasks.begin(); it != m_reflectionMasks.end(); ++it)
        if (it->width == w && it->height == h && std::abs(feather - it->feather) < 0.01) {
            std::rotate(m_reflectionMasks.begin(), it, it + 1);
            return m_reflectionMasks.front().mask;
        }
    if (w > 32768 || h > 32768)
        return std::nullopt;
    QImage mask(w, h, QImage::Format_Grayscale8);
    if (mask.isNull())
        return std::nullopt;
    const double f = std::max(1.0, feather);
    std::vector<double> column(static_cast<size_t>(w));
    for (int j = 0; j < w; ++j) {
        const double e = std::clamp(std::min(j, w - 1 - j) / f, 0.0, 1.0);
        column[size_t(j)] = (3 - 2 * e) * e * e;
    }
    for (int i = 0; i < h; ++i) {
        const double d = (h - 1 - i) / (0.35 * h);
        const double v = d > 1 ? 0 : (1 - d) * (1 - d);
        uchar* row = mask.scanLine(i);
        for (int j = 0; j < w; ++j)
            row[j] = uchar(std::lround(column[size_t(j)] * v * 255));
    }
    if (m_reflectionMasks.size() == kKeptMasks)
        m_reflectionMasks.pop_back();
    m_reflectionMasks.insert(m_reflectionMasks.begin(), MaskMemo { w, h, feather, mask });
    return mask;
}

std::optional<QImage> StageReflections::reflection(const QImage& image, std::optional<QRectF> crop,
    std::optional<Memo>& memo, double cardWidth, double pixelScale)
{
    const double quantised = std::round(cardWidth / 32) * 32;
    if (!crop) {
        if (memo && sameImage(memo->source, image) && memo->scale == pixelScale
            && memo->cardWidth == quantised)
            return memo->result;
    } else if (m_selfieReflectionMemo && sameImage(m_selfieReflectionMemo->source, image)
        && m_selfieReflectionMemo->crop == *crop && m_selfieReflectionMemo->scale == pixelScale
        && m_selfieReflectionMemo->cardWidth == quantised) {
        return m_selfieReflectionMemo->result;
    }
    const ProfileLap lap(crop ? "CI reflection selfie" : "CI reflection card/pad");

    if (image.isNull() || !(pixelScale > 0) || !std::isfinite(cardWidth))
        return std::nullopt;
    QImage source = image.convertToFormat(kFormat);
    if (crop) {
        // The unit crop has its origin at the top left, as the image rows do.
        const QRectF c = *crop;
        const QRect px = QRectF(c.x() * image.width(), c.y() * image.height(), c.width() * image.width(),
            c.height() * image.height())
                             .toAlignedRect()
                             .intersected(image.rect());
        if (px.isEmpty())
            return std::nullopt;
        source = source.copy(px);
    }
    // Half a pixel per point, but never finer than the image given: below half a pixel per point
    // (previews, small frames) the image holds no more detail than that, and enlarging it only
    // multiplies the blur's work (a 640-pixel pad plate became 2,400 pixels wide for a 256-pixel
    // preview frame).
    const double s = std::min(0.5 / pixelScale, 1.0);
    const int ew = int(std::ceil(source.width() * s - 1e-9)), eh = int(std::ceil(source.height() * s - 1e-9));
    if ((ew <= 1 && eh <= 1) || !(quantised > 1) || ew < 1 || eh < 1)
        return std::nullopt;
    const QImage sharp = source.scaled(ew, eh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double k = ew / quantised;
    // Kept across compositors, like the pad mirror's other images (a preview's first frame).
    ImageRecycler& memory = ImageRecycler::stage();
    const QImage soft = kernels::gaussianBlur(sharp, (crop ? 6 : 12) * k, m_pool, &memory);
    const auto fade = this->mask(ew, eh, crop ? 0 : 8 * k);
    if (sharp.isNull() || soft.isNull() || !fade)
        return std::nullopt;
    QImage result = memory.take(ew, eh, kFormat);
    if (result.isNull())
        return std::nullopt;
    // Sharp at the bottom edge, fully blurred from 35 % of the height upward, then faded.
    // Rows are independent; a low pixel scale makes the pad's reflection several megapixels.
    // The rows are reached through the bits taken here: scanLine() would detach on every thread.
    uchar* const out = result.bits();
    const qsizetype outRow = result.bytesPerLine();
    m_pool.run(eh, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            const double t = std::clamp((eh - (y + 0.5)) / (0.35 * eh), 0.0, 1.0);
            mixRow(out + y * outRow, sharp.constScanLine(y), soft.constScanLine(y), fade->constScanLine(y), t,
                ew);
        }
    });
    if (crop)
        m_selfieReflectionMemo = SelfieMemo { image, *crop, pixelScale, quantised, result };
    else
        memo = Memo { image, pixelScale, quantised, result };
    return result;
}

std::optional<QImage> StageReflections::card(const QImage& image, const QRectF& rect, double pixelScale)
{
    return reflection(image, std::nullopt, m_cardMemo, rect.width(), pixelScale);
}

std::optional<QImage> StageReflections::selfie(
    const QImage& image, std::optional<QRectF> crop, double cardWidth, double pixelScale)
{
    return reflection(image, crop, m_cardMemo, cardWidth, pixelScale);
}

} // namespace glyphory
