#pragma once
// The floor reflections of the stage (cards, selfie, pad): the picture at half a pixel per
// point, sharp at its bottom edge and blurred upward, faded by a grey mask. Each kind keeps a
// one-entry memo compared by image identity, crop, pixel scale and card width (to 32 points);
// the card's is dropped by forgetCard() when the video frame changes; the fade masks of the last
// three sizes are kept. One thread at a time.

#include <QImage>
#include <QRectF>

#include <optional>
#include <vector>

namespace glyphory {

class RowPool;

class StageReflections {
public:
    explicit StageReflections(RowPool& pool);

    struct Memo {
        QImage source;
        double scale = 0;
        double cardWidth = 0;
        QImage result;
    };
    // The reflection of `image` (of its unit `crop` when given, memoised here; else in `memo`).
    std::optional<QImage> reflection(const QImage& image, std::optional<QRectF> crop,
        std::optional<Memo>& memo, double cardWidth, double pixelScale);
    std::optional<QImage> card(const QImage& image, const QRectF& rect, double pixelScale);
    std::optional<QImage> selfie(
        const QImage& image, std::optional<QRectF> crop, double cardWidth, double pixelScale);
    // A grey fade mask (Grayscale8) of at least 2 x 2: opaque at the bottom row, clear from 35 %
    // of the height above it, fading in over `feather` pixels from each side.
    std::optional<QImage> mask(int width, int height, double feather);

    void forgetCard() { m_cardMemo.reset(); }

private:
    struct SelfieMemo {
        QImage source;
        QRectF crop;
        double scale = 0;
        double cardWidth = 0;
        QImage result;
    };
    struct MaskMemo {
        int width = 0;
        int height = 0;
        double feather = 0;
        QImage mask;
    };

    RowPool& m_pool;
    std::optional<Memo> m_cardMemo;
    std::optional<SelfieMemo> m_selfieReflectionMemo;
    static constexpr std::size_t kKeptMasks = 3; // card, pad and selfie
    std::vector<MaskMemo> m_reflectionMasks; // most recently used first
};

} // namespace glyphory
