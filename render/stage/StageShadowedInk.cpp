// The shadowed, edge-faded ink of stroke planes.

#include "render/stage/StageEffects.h"

#include "render/stage/SameImage.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"
#include "render/video/RenderProfile.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

} // namespace

QImage StageEffects::shadowedInk(const StrokeLayer& layer, const QRectF& photo, const ShadowSettings& shadow)
{
    const InkKey key { layer.image.cacheKey(), photo, shadow };
    if (auto hit = m_inkCache.value(key); hit && sameImage(hit->first, layer.image))
        return hit->second;
    if (layer.image.isNull())
        return layer.image;
    const QImage ink = layer.image.convertToFormat(kFormat);
    const int w = ink.width(), h = ink.height();
    const double ps = m_pixelScale;
    const ShadowSettings& standard = ShadowSettings::standard;
    const double dRel = shadow.distance / standard.distance;
    const double oRel = shadow.opacity / standard.opacity;
    const double fRel = shadow.feather / standard.feather;

    QImage result(w, h, kFormat);
    if (result.isNull())
        return layer.image;
    result.fill(Qt::transparent);
    if (layer.floats && oRel > 0 && std::isfinite(oRel)) {
        QImage silhouette = ink.copy();
        kernels::colourMatrix(
            silhouette, kernels::ColourMatrix::silhouette(std::min(1.0, 0.55 * oRel)), m_pool);
        const double sigma = 14 * ps * 0.5 * fRel;
        QImage spread = sigma > 0 ? blurInside(silhouette, sigma) : silhouette;
        // Right and down on the picture; what falls outside the layer is cut off.
        const int offset = int(std::lround(12 * ps * dRel));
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
    const auto py = [&](double y) { return h - (r.bottom() - y) * ps; };
    if (m > 0) {
        kernels::linearMask(result, { px(outer.left()), 0 }, { px(outer.left() + m), 0 }, 0, 1, m_pool);
        kernels::linearMask(result, { px(outer.right()), 0 }, { px(outer.right() - m), 0 }, 0, 1, m_pool);
        kernels::linearMask(result, { 0, py(outer.top()) }, { 0, py(outer.top() + m) }, 0, 1, m_pool);
        kernels::linearMask(result, { 0, py(outer.bottom()) }, { 0, py(outer.bottom() - m) }, 0, 1, m_pool);
    }
    m_inkCache.insert(InkEntry { layer.image, result }, key);
    return result;
}

} // namespace glyphory
