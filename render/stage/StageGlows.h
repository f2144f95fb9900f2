#pragma once
// The soft glows behind the stage's cards and the selfie (or the notes pad): a small blurred
// copy of the picture, stretched by the pose, and its tint in the stage colour. Each kind keeps
// its last result, compared by image identity (QImage::cacheKey) and colour.
//
// Owned by StageEffects and used on its thread only; the blurs split their rows over the
// RowPool given at construction. Failures return no image.

#include <QColor>
#include <QImage>

#include <optional>
#include <utility>

namespace glyphory {

class RowPool;

class StageGlows {
public:
    explicit StageGlows(RowPool& pool)
        : m_pool(pool)
    { }

    std::optional<QImage> cardGlow(const QImage& image);
    std::optional<QImage> selfieGlow(const QImage& image);
    // The glow tinted in `colour`; the glow itself when there is no colour.
    std::optional<QImage> cardGlow(const QImage& glow, std::optional<QColor> colour);
    std::optional<QImage> selfieGlow(const QImage& glow, std::optional<QColor> colour);

    // A new video frame: the untinted glows of the last pictures will not be asked for again.
    void forgetPictures()
    {
        m_cardMemo.reset();
        m_selfieMemo.reset();
    }

private:
    struct TintMemo {
        QImage source;
        QColor colour;
        QImage result;
    };
    using GlowMemo = std::pair<QImage, QImage>; // (source, glow)
    std::optional<QImage> glow(const QImage& image);
    std::optional<QImage> memoisedGlow(const QImage& image, std::optional<GlowMemo>& memo);
    std::optional<QImage> tinted(
        const QImage& glow, std::optional<QColor> colour, std::optional<TintMemo>& memo);

    RowPool& m_pool;
    std::optional<GlowMemo> m_cardMemo;
    std::optional<GlowMemo> m_selfieMemo;
    std::optional<TintMemo> m_cardTint;
    std::optional<TintMemo> m_selfieTint;
};

} // namespace glyphory
