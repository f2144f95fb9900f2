// The floor reflections of the stage's cards, selfie and pad.

#include "render/stage/StageReflections.h"

#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/RenderProfile.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace glyphory {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

bool same(const QImage& a, const QImage& b)
{
    return !a.isNull() && a.cacheKey() == b.cacheKey();
}

} // namespace

StageReflections::StageReflections(RowPool& pool)
    : m_pool(pool)
{ }

std::optional<QImage> StageReflections::mask(int width, int height, double feather)
{
    const int w = std::max(2, width), h = std::max(2, height);
    if (m_reflectionMaskMemo && m_reflectionMaskMemo->width == w && m_reflectionMaskMemo->height == h
        && std::abs(feather - m_reflectionMaskMemo->feather) < 0.01)
        return m_reflectionMaskMemo->mask;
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
    m_reflectionMaskMemo = MaskMemo { w, h, feather, mask };
    return mask;
}

std::optional<QImage> StageReflections::reflection(const QImage& image, std::optional<QRectF> crop,
    std::optional<Memo>& memo, double cardWidth, double pixelScale)
{
    const double quantised = std::round(cardWidth / 32) * 32;
    if (!crop) {
        if (memo && same(memo->source, image) && memo->scale == pixelScale && memo->cardWidth == quantised)
            return memo->result;
    } else if (m_selfieReflectionMemo && same(m_selfieReflectionMemo->source, image)
        && m_selfieReflectionMemo->crop == *crop && m_selfieReflectionMemo->scale == pixelScale
        && m_selfieReflectionMemo->cardWidth == quantised) {
        return m_selfieReflectionMemo->result;
    }
    const char* lapName = crop ? "CI reflection selfie" : "CI reflection card/pad";
    const double start = RenderProfile::enabled() ? RenderProfile::now() : 0;
    struct LapGuard {
        const char* name;
        double start;
        ~LapGuard()
        {
            if (RenderProfile::enabled())
                RenderProfile::record(name, start);
        }
    } lap { lapName, start };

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
    // Half a pixel per point.
    const double s = 0.5 / pixelScale;
    const int ew = int(std::ceil(source.width() * s - 1e-9)), eh = int(std::ceil(source.height() * s - 1e-9));
    if ((ew <= 1 && eh <= 1) || !(quantised > 1) || ew < 1 || eh < 1)
        return std::nullopt;
    const QImage sharp = source.scaled(ew, eh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double k = ew / quantised;
    const QImage soft = kernels::gaussianBlur(sharp, (crop ? 6 : 12) * k, m_pool);
    const auto fade = this->mask(ew, eh, crop ? 0 : 8 * k);
    if (sharp.isNull() || soft.isNull() || !fade)
        return std::nullopt;
    QImage result(ew, eh, kFormat);
    if (result.isNull())
        return std::nullopt;
    // Sharp at the bottom edge, fully blurred from 35 % of the height upward, then faded.
    for (int y = 0; y < eh; ++y) {
        const double t = std::clamp((eh - (y + 0.5)) / (0.35 * eh), 0.0, 1.0);
        const uchar* a = sharp.constScanLine(y);
        const uchar* b = soft.constScanLine(y);
        const uchar* mrow = fade->constScanLine(y);
        uchar* o = result.scanLine(y);
        for (int x = 0; x < ew; ++x) {
            const double f = mrow[x] / 255.0;
            for (int c = 0; c < 4; ++c)
                o[x * 4 + c] = uchar(
                    std::clamp((a[x * 4 + c] + t * (b[x * 4 + c] - a[x * 4 + c])) * f + 0.5, 0.0, 255.0));
        }
    }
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
