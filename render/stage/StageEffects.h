#pragma once
// The image effects the stage pose gives the rig's layers (blur, card face, glows, canvas
// feather and shadow, crops, shadowed stroke ink, floor reflections, the flat selfie bubble),
// each with a memo, so consecutive frames showing the same image cost no image work. Memos
// compare images by identity (QImage::cacheKey) and numbers exactly.
//
// Who writes what, and when it goes stale:
// - pixelScale: written by the pose's set-up at the start of every frame (the canvas scale);
//   read by the ink, crop and reflection effects of the same frame.
// - the private memos: written only by the effect they belong to; each entry is replaced when
//   its inputs differ. Those whose source changes with each video frame (card face, blur, card
//   glow, selfie glow, reflection) are also dropped by noteVideoFrame() when the frame changes.
// - the glows (StageGlows) and the reflections (StageReflections) keep their own memos.
// - PoseMemos: slots the pose hands to cropped() and reflection(); see each one below.
//
// One object is used by one thread at a time (its compositor's) and takes no lock; the kernels
// split their rows over the RowPool given at construction. Failures return no image; nothing
// throws and nothing is written anywhere.

#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderImageCache.h"
#include "render/scene/RenderLayers.h"
#include "render/stage/FlatSelfieBubble.h"
#include "render/stage/StageGlows.h"
#include "render/stage/StageReflections.h"
#include "render/stage/rig/ImageRecycler.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace glyphory {

class RowPool;

class StageEffects {
public:
    StageEffects(bool fastPreview, RowPool& pool);
    StageEffects(const StageEffects&) = delete;
    StageEffects& operator=(const StageEffects&) = delete;

    // A preview that skips the costly, barely visible effects (the card blur, the swipe blur).
    const bool fastPreview;
    RowPool& pool() const { return m_pool; }

    // Device pixels per point of the frame being posed.
    double pixelScale() const { return m_pixelScale; }
    void setPixelScale(double scale) { m_pixelScale = scale; }

    // Drops the memos whose source changes with each video frame when the frame changes.
    void noteVideoFrame(const std::optional<VideoFrameKey>& frame);

    // The stage colour of a hex text ("#1A2B3C"), memoised; parseColour is the rule itself.
    std::optional<QColor> stageColour(const std::optional<std::string>& hex);
    static std::optional<QColor> parseColour(const std::optional<std::string>& hex);

    // --- card, canvas page and glows ---
    struct CardFace {
        std::optional<QImage> image;
        double pad = 0; // points of transparent margin added on each side
    };
    struct Fade {
        double from = 0; // points from the card's left edge
        double to = 0;
        double endAlpha = 0;
    };
    std::optional<QImage> blurred(const QImage& image, double sigma);
    CardFace cardFace(const QImage& image, std::optional<Fade> fade, QSizeF size, double radius, double blur);
    CardFace stageCardFace(const std::optional<QImage>& image,
        std::optional<std::pair<double, double>> fadeSpan, int fadeMode, const QRectF& rect, double scale,
        double blur, double progress);
    std::optional<QImage> featheredCanvas(const QImage& image, QSizeF extent, double feather);
    std::optional<QImage> canvasShadow(const QImage& image, double sigma);

    struct CropMemo {
        QImage source;
        QRectF rect;
        QImage result;
    };
    // The pixels of `rect` (image pixels); `memo` holds the last crop of that slot.
    std::optional<QImage> cropped(const QImage& image, const QRectF& rect, std::optional<CropMemo>& memo);
    std::optional<QImage> croppedNoteBackground(const std::optional<QImage>& image, const QRectF& rect);

    // Glows (StageGlows).
    std::optional<QImage> cardGlow(const QImage& image) { return m_glows.cardGlow(image); }
    std::optional<QImage> selfieGlow(const QImage& image) { return m_glows.selfieGlow(image); }
    std::optional<QImage> cardGlow(const QImage& glow, std::optional<QColor> colour)
    {
        return m_glows.cardGlow(glow, colour);
    }
    std::optional<QImage> selfieGlow(const QImage& glow, std::optional<QColor> colour)
    {
        return m_glows.selfieGlow(glow, colour);
    }
    bool inkPresent(const QImage& image);

    // --- stroke ink and reflections ---
    QImage shadowedInk(const StrokeLayer& layer, const QRectF& photo, const ShadowSettings& shadow);
    // Floor reflections at the frame's pixel scale (StageReflections).
    using ReflectionMemo = StageReflections::Memo;
    std::optional<QImage> reflection(const QImage& image, std::optional<QRectF> crop,
        std::optional<ReflectionMemo>& memo, double cardWidth)
    {
        return m_reflections.reflection(image, crop, memo, cardWidth, m_pixelScale);
    }
    std::optional<QImage> cardReflection(const QImage& image, const QRectF& rect)
    {
        return m_reflections.card(image, rect, m_pixelScale);
    }
    std::optional<QImage> selfieReflection(const QImage& image, std::optional<QRectF> crop, double cardWidth)
    {
        return m_reflections.selfie(image, crop, cardWidth, m_pixelScale);
    }
    std::optional<QImage> reflectionMask(int width, int height, double feather)
    {
        return m_reflections.mask(width, height, feather);
    }

    // --- the flat look's selfie bubble: a canvas-sized, otherwise transparent image ---
    std::optional<QImage> flatSelfieBubble(const QImage& selfie, const RenderCanvas& canvas,
        const RenderLayers& layers, const QRectF& area, double scale)
    {
        return m_flatSelfie.draw(selfie, canvas, layers, area, scale);
    }

    // Slots owned by the pose's sections, one entry each: written by the section named, read
    // back by it on the next frame, stale as soon as the image or rectangle handed in differs
    // (compared on every use, so a stale entry is never returned, only replaced).
    struct PadReflectionMemo {
        QImage plate;
        std::optional<QImage> inkPlate;
        double aspect = 0;
        double scale = 0;
        QImage result;
    };
    struct PoseMemos {
        std::optional<CropMemo> card; // cards: the photo's visible part; also dropped on a new video frame
        std::optional<CropMemo> noteInk; // cards: the ink of a canvas card
        std::optional<CropMemo> notesSheet; // notes sheet: the page's live ink
        std::optional<CropMemo> settledInk; // notes sheet: the page's settled ink
        std::optional<CropMemo> selfie; // selfie: the camera crop
        // finish: the pad mirror; `padReflection` is the mirror's own memo inside reflection(),
        // `padMirrors` the last two finished mirrors (most recent first), each stale when the
        // plate, its ink, aspect or scale differ.
        std::optional<ReflectionMemo> padReflection;
        std::array<std::optional<PadReflectionMemo>, 2> padMirrors;
    };
    PoseMemos poseMemos;

private:
    struct ImageMemo { // (source, number, result)
        QImage source;
        double value = 0;
        QImage result;
    };
    struct CardFaceMemo {
        QImage source;
        QSizeF size;
        double radius = 0;
        CardFace result;
    };
    struct FeatherEntry {
        QImage source;
        QSizeF extent;
        double feather = 0;
        QImage image;
    };
    struct InkKey {
        std::int64_t image = 0;
        QRectF photo;
        ShadowSettings shadow;
        bool operator==(const InkKey&) const = default;
    };
    struct InkKeyHash {
        std::size_t operator()(const InkKey& k) const noexcept;
    };
    using InkEntry = std::pair<QImage, QImage>; // (source, result)

    // QImage::copy of a rectangle inside the image, into recycled memory where it can.
    QImage copyOf(const QImage& image, const QRect& pixels);
    // Transparent-edged Gaussian (what spreads past the image is cut off).
    QImage blurInside(const QImage& image, double sigma);

    RowPool& m_pool;
    double m_pixelScale = 1.0;
    // The memory of the crops, blurs and faces a video card makes anew every frame.
    ImageRecycler m_recycler;

    std::optional<ImageMemo> m_blurMemo;
    std::optional<ImageMemo> m_canvasShadowMemo;
    std::optional<CardFaceMemo> m_cardFaceMemo;
    std::map<std::int64_t, FeatherEntry> m_canvasFeatherMemo;
    std::optional<CropMemo> m_noteBackgroundCropMemo;
    std::optional<std::pair<QImage, bool>> m_inkPresentMemo;
    std::optional<std::pair<std::string, std::optional<QColor>>> m_stageColourMemo;
    std::optional<VideoFrameKey> m_videoFrame;
    RenderImageCache<InkKey, InkEntry, InkKeyHash> m_inkCache;
    StageGlows m_glows;
    StageReflections m_reflections;
    FlatSelfieBubble m_flatSelfie;
};

// Whether a picture holds any ink: its alpha, scaled to 48 x 48, exceeds 8 anywhere.
bool imageHasInk(const QImage& image);

} // namespace glyphory
