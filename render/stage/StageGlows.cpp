/*
 * Shrinks a picture to a thumbnail, blurs it inside a transparent margin and, on request,
 * recolours the result. The work has two steps: the one-argument calls make the glow, and the
 * two-argument calls tint the glow passed to them. The tint memo compares that glow by identity,
 * so it hits only while the first step keeps returning its memoised image. Cards and selfie have
 * separate slots and do not push each other out.
 */
#include "render/stage/StageGlows.h"

#include "render/stage/SameImage.h"
#include "render/stage/rig/Kernels.h"
#include "render/video/RenderProfile.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

} // namespace

std::optional<QImage> StageGlows::glow(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    const ProfileLap lap("CI glow");
    // Computed on a copy 32 pixels wide whatever the source size; the pose stretches it.
    const double s = 32.0 / std::max(1, image.width());
    // A 1920 x 1080 picture becomes 32 x 18. With a pad of 11 and a sigma of about 3.7, the glow
    // is 54 x 40, so it reaches past the picture on every side.
    const int sw = std::max(1, int(std::lround(image.width() * s)));
    const int sh = std::max(1, int(std::lround(image.height() * s)));
    const QImage small
        = image.convertToFormat(kFormat).scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int pad = int(std::lround(0.35 * sw));
    QImage padded(sw + 2 * pad, sh + 2 * pad, kFormat);
    if (padded.isNull() || small.isNull())
        return std::nullopt;
    padded.fill(Qt::transparent);
    kernels::blendOver(padded, small, pad, pad, 1.0, m_pool);
    QImage result = kernels::gaussianBlur(padded, 0.35 * sw / 3, m_pool);
    if (result.isNull())
        return std::nullopt;
    return result;
}

std::optional<QImage> StageGlows::memoisedGlow(const QImage& image, std::optional<GlowMemo>& memo)
{
    if (memo && sameImage(memo->first, image))
        return memo->second;
    auto result = glow(image);
    // A failure is not stored, so the next call tries again.
    if (result)
        memo = std::make_pair(image, *result);
    return result;
}

std::optional<QImage> StageGlows::cardGlow(const QImage& image)
{
    return memoisedGlow(image, m_cardMemo);
}

std::optional<QImage> StageGlows::selfieGlow(const QImage& image)
{
    return memoisedGlow(image, m_selfieMemo);
}

std::optional<QImage> StageGlows::tinted(
    const QImage& glowImage, std::optional<QColor> colour, std::optional<TintMemo>& memo)
{
    if (!colour)
        return glowImage;
    if (memo && sameImage(memo->source, glowImage) && memo->colour == *colour)
        return memo->result;
    if (glowImage.isNull())
        return std::nullopt;
    QImage result = glowImage.convertToFormat(kFormat);
    // The glow passed in may share its pixels with the untinted memo, which the in-place tint must
    // not change.
    result.detach();
    kernels::tint(result, *colour, m_pool);
    memo = TintMemo { glowImage, *colour, result };
    return result;
}

std::optional<QImage> StageGlows::cardGlow(const QImage& glowImage, std::optional<QColor> colour)
{
    return tinted(glowImage, colour, m_cardTint);
}

std::optional<QImage> StageGlows::selfieGlow(const QImage& glowImage, std::optional<QColor> colour)
{
    return tinted(glowImage, colour, m_selfieTint);
}

} // namespace glyphory
