// The shadowed, edge-faded ink of stroke planes and the floor reflections of the stage.

#include "render/stage/DepthCompositor.h"

#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/RenderProfile.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

// Null images all have the same cache key, so without the null test two of them would count as a
// match.
bool same(const QImage& a, const QImage& b)
{
    return !a.isNull() && a.cacheKey() == b.cacheKey();
}

} // namespace

QImage DepthCompositor::shadowedInk(
    const StrokeLayer& layer, const QRectF& photo, const ShadowSettings& shadow)
{
    const InkKey key { layer.image.cacheKey(), photo, shadow };
    if (auto hit = m_inkCache.value(key); hit && same(hit->first, layer.image))
        return hit->second;
    if (layer.image.isNull())
        return layer.image;
    const QImage ink = layer.image.convertToFormat(kFormat);
    const int w = ink.width(), h = ink.height();
    const double ps = pixelScale;
    const ShadowSettings& standard = ShadowSettings::standard;
    // The settings act as ratios to the standard shadow, which gives 1 for each. At pixel scale 2
    // that means opacity 0.55, sigma 14 and an offset of 24 pixels.
    const double dRel = shadow.distance / standard.distance;
    const double oRel = shadow.opacity / standard.opacity;
    const double fRel = shadow.feather / standard.feather;

    QImage result(w, h, kFormat);
    // Without memory for the result, the ink is shown plain, with neither shadow nor edge fade,
    // and nothing is cached.
    if (result.isNull())
        return layer.image;
    result.fill(Qt::transparent);
    if (layer.floats && oRel > 0 && std::isfinite(oRel)) {
        // A deep copy, because the recolouring works in place and the ink itself is still drawn
        // over the shadow afterwards.
        QImage silhouette = ink.copy();
        kernels::colourMatrix(
            silhouette, kernels::ColourMatrix::silhouette(std::min(1.0, 0.55 * oRel)), m_pool);
        const double sigma = 14 * ps * 0.5 * fRel;
        QImage spread = sigma > 0 ? blurInside(silhouette, sigma) : silhouette;
        // Right and down on the picture; what falls outside the layer is cut off.
        const int offset = int(std::lround(12 * ps * dRel));
        // A failed blur costs only the shadow; the ink is still drawn.
        if (!spread.isNull())
            kernels::blendOver(result, spread, offset, offset, 1.0, m_pool);
    }
    kernels::blendOver(result, ink, 0, 0, 1.0, m_pool);

    // Edge fade: full inside the photo, fading to nothing over a band of a tenth of its
    // shorter side around it. Layer points map to image pixels from the rect's top left.
    const double m = 0.1 * std::min(photo.width(), photo.height());
    const QRectF outer = photo.adjusted(-m, -m, m, m);
    const QRectF r = layer.rect;
    const auto px = [&](double x) { return (x - r.left()) * ps; };
    // Rows are measured up from the rect's bottom edge, so the image's last row stays on that edge
    // even if h is not exactly the rect's height times the scale. With bottom 100, scale 2 and h =
    // 200, y = 90 maps to row 180.
    const auto py = [&](double y) { return h - (r.bottom() - y) * ps; };
    // A photo of 400 x 300 has a band of 30 points. An empty photo has none, and the ink is then
    // left unfaded.
    if (m > 0) {
        kernels::linearMask(result, { px(outer.left()), 0 }, { px(outer.left() + m), 0 }, 0, 1, m_pool);
        kernels::linearMask(result, { px(outer.right()), 0 }, { px(outer.right() - m), 0 }, 0, 1, m_pool);
        kernels::linearMask(result, { 0, py(outer.top()) }, { 0, py(outer.top() + m) }, 0, 1, m_pool);
        kernels::linearMask(result, { 0, py(outer.bottom()) }, { 0, py(outer.bottom() - m) }, 0, 1, m_pool);
    }
    m_inkCache.insert(InkEntry { layer.image, result }, key);
    return result;
}

std::optional<QImage> DepthCompositor::reflectionMask(int width, int height, double feather)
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
    // At least one pixel, which avoids dividing by zero. Even with feather 0 the first and last
    // columns stay transparent, while their neighbours are already at full strength.
    const double f = std::max(1.0, feather);
    std::vector<double> column(static_cast<size_t>(w));
    for (int j = 0; j < w; ++j) {
        const double e = std::clamp(std::min(j, w - 1 - j) / f, 0.0, 1.0);
        // Smoothstep, so the side fade starts and ends without a visible crease: with f = 8,
        // column 2 has e = 0.25 and gets about 0.16.
        column[size_t(j)] = (3 - 2 * e) * e * e;
    }
    for (int i = 0; i < h; ++i) {
        // The bottom row has d = 0 and full strength, falling quadratically to nothing 35 % of the
        // way up. For h = 100, row 92 gives d = 0.2, v = 0.64 and a mask value of 163; rows 0 to
        // 64 are empty.
        const double d = (h - 1 - i) / (0.35 * h);
        const double v = d > 1 ? 0 : (1 - d) * (1 - d);
        uchar* row = mask.scanLine(i);
        for (int j = 0; j < w; ++j)
            row[j] = uchar(column[size_t(j)] * v * 255 + 0.5);
    }
    m_reflectionMaskMemo = MaskMemo { w, h, feather, mask };
    return mask;
}

std::optional<QImage> DepthCompositor::reflection(
    const QImage& image, std::optional<QRectF> crop, std::optional<ReflectionMemo>& memo, double cardWidth)
{
    // Rounding to steps of 32 points lets the memo survive small changes of card width: widths
    // from 368 to just under 400 all count as 384.
    const double quantised = std::round(cardWidth / 32) * 32;
    // An uncropped reflection uses the caller's slot; a cropped one uses the selfie slot and
    // leaves `memo` untouched. The store at the end makes the same choice.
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
    // Records the lap in its destructor, so each return below is timed, early failures included;
    // memo hits have already left.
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
    // The small subtraction keeps floating-point noise from adding a pixel: 400.0000000001 must
    // give 400, not 401.
    const int ew = int(std::ceil(source.width() * s - 1e-9)), eh = int(std::ceil(source.height() * s - 1e-9));
    // `quantised` is a multiple of 32, so this turns away cards narrower than 16 points, which
    // round to 0, before the division below.
    if ((ew <= 1 && eh <= 1) || !(quantised > 1) || ew < 1 || eh < 1)
        return std::nullopt;
    const QImage sharp = source.scaled(ew, eh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Reflection pixels per point of card width: 400 pixels for an 800-point card give k = 0.5, so
    // sigma 6 and a side feather of 4 for a card, and sigma 3 for a cropped selfie.
    const double k = ew / quantised;
    const QImage soft = kernels::gaussianBlur(sharp, (crop ? 6 : 12) * k, m_pool);
    const auto mask = reflectionMask(ew, eh, crop ? 0 : 8 * k);
    if (sharp.isNull() || soft.isNull() || !mask)
        return std::nullopt;
    QImage result(ew, eh, kFormat);
    if (result.isNull())
        return std::nullopt;
    // Sharp at the bottom edge, fully blurred from 35 % of the height upward, then faded.
    for (int y = 0; y < eh; ++y) {
        // The rows keep the picture's order and are not flipped here. For eh = 100, t is about
        // 0.01 in row 99 and reaches 1 at row 64, where the mask has just run out.
        const double t = std::clamp((eh - (y + 0.5)) / (0.35 * eh), 0.0, 1.0);
        const uchar* a = sharp.constScanLine(y);
        const uchar* b = soft.constScanLine(y);
        const uchar* mrow = mask->constScanLine(y);
        uchar* o = result.scanLine(y);
        for (int x = 0; x < ew; ++x) {
            const double f = mrow[x] / 255.0;
            // Alpha is scaled along with the colours, as premultiplied pixels require. With a =
            // 200, b = 100 and both t and f at 0.5, the result is 75.
            for (int c = 0; c < 4; ++c)
                o[x * 4 + c] = uchar(
                    std::clamp((a[x * 4 + c] + t * (b[x * 4 + c] - a[x * 4 + c])) * f + 0.5, 0.0, 255.0));
        }
    }
    if (crop)
        m_selfieReflectionMemo = SelfieReflectionMemo { image, *crop, pixelScale, quantised, result };
    else
        memo = ReflectionMemo { image, pixelScale, quantised, result };
    return result;
}

std::optional<QImage> DepthCompositor::cardReflection(const QImage& image, const QRectF& rect)
{
    return reflection(image, std::nullopt, reflectionMemo, rect.width());
}

std::optional<QImage> DepthCompositor::selfieReflection(
    const QImage& image, std::optional<QRectF> crop, double cardWidth)
{
    // The slot passed here is used only when there is no crop.
    return reflection(image, crop, reflectionMemo, cardWidth);
}

} // namespace glyphory
