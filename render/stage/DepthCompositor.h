#pragma once
// Renders the layers of every frame that is not in the tall layout (flat, open book, dolly)
// into a finished picture: the stage rig is posed for the frame, drawn by the CPU backend, and
// either returned as an image (previews, thumbnails, stills) or drawn straight into the video
// writer's pixel buffer (export frames), optionally with luminance sharpening.
//
// The effects the pose gives the rig's layers (blur, card face, glows, canvas feather and
// shadow, crops, shadowed stroke ink, floor reflections, the flat selfie bubble) are operations
// of the compositor with one-entry memos, so consecutive frames showing the same image cost
// nothing. Memos compare images by identity (QImage::cacheKey) and numbers exactly.
//
// One compositor is used by one thread at a time and takes no lock; the kernels split their
// rows over the RowPool given at construction. Failures return no image (or false); nothing
// throws and nothing is written anywhere.

#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderImageCache.h"
#include "render/scene/RenderLayers.h"
#include "render/stage/rig/CpuBackend.h"
#include "render/stage/rig/StageRig.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace glyphory {

class PixelBuffer;
class RowPool;

// Memory the compositor may draw a frame into, as its owner describes it.
struct FrameBufferView {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::int64_t bytesPerRow = 0;
    std::int64_t byteCount = 0; // bytes that may be written from `data`
    std::uint32_t pixelFormat = 0; // four-character code; only 'BGRA' is drawn into
    int bytesPerPixel = 0;

    static FrameBufferView of(PixelBuffer& buffer);
};

class DepthCompositor {
public:
    // Sets the rig's layers for one frame: the stage pose. Until a pose is given the rig is
    // drawn as it stands (which is how the rig demo and the tests drive it).
    using Pose = std::function<void(
        DepthCompositor&, StageRig&, const RenderLayers&, const RenderCanvas&, double depth)>;

    explicit DepthCompositor(bool fastPreview, RowPool& pool, Pose pose = {});
    explicit DepthCompositor(bool fastPreview);
    ~DepthCompositor();
    DepthCompositor(const DepthCompositor&) = delete;
    DepthCompositor& operator=(const DepthCompositor&) = delete;

    // The frame as a premultiplied ARGB32 image of the rig's pixel size (a page swipe: the
    // canvas pixel size). None for a canvas under 1 point, a rig that cannot be made, or a
    // failed page.
    std::optional<QImage> render(const RenderLayers& layers, const RenderCanvas& canvas, double depth);

    // The frame drawn into `buffer`. True only when the buffer was written: it must be 32-bit
    // BGRA, 4 bytes per pixel, exactly the canvas pixel size, with rows long enough to hold a
    // row and all rows inside its memory; anything else is refused before a byte is written.
    bool render(const RenderLayers& layers, const FrameBufferView& buffer, const RenderCanvas& canvas,
        bool sharpen, double depth);
    bool render(const RenderLayers& layers, PixelBuffer& buffer, const RenderCanvas& canvas, bool sharpen,
        double depth);

    // Luminance sharpening of an export frame: amount 0.4 over a Gaussian of 1.5 px at a
    // 1080-pixel-high frame, proportionally more or less at other heights. In place.
    static void sharpen(QImage& image, int height, RowPool& pool);
    static QImage sharpened(const QImage& image, int height, RowPool& pool);

    // The stage colour of a hex text ("#1A2B3C"), memoised; parseColour is the rule itself.
    std::optional<QColor> stageColour(const std::optional<std::string>& hex);
    static std::optional<QColor> parseColour(const std::optional<std::string>& hex);

    // The current rig for a canvas size, scale and clean flag, rebuilt when any changes;
    // none when it cannot be made (the old rig is kept).
    StageRig* stageRig(double width, double height, double scale, bool clean);
    StageRig* currentRig() const { return m_rig.get(); }

    // Drops the memos whose source changes with each video frame when the frame changes.
    void noteVideoFrame(const std::optional<VideoFrameKey>& frame);

    // --- effects the pose uses (card, canvas page and glows) ---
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
    std::optional<QImage> cropped(const QImage& image, const QRectF& rect, std::optional<CropMemo>& memo);
    std::optional<QImage> croppedNoteBackground(const std::optional<QImage>& image, const QRectF& rect);

    std::optional<QImage> glow(const QImage& image);
    std::optional<QImage> cardGlow(const QImage& image);
    std::optional<QImage> selfieGlow(const QImage& image);
    struct ColourMemo {
        QImage source;
        QColor colour;
        QImage result;
    };
    std::optional<QImage> tintedGlow(
        const QImage& glow, std::optional<QColor> colour, std::optional<ColourMemo>& memo);
    std::optional<QImage> cardGlow(const QImage& glow, std::optional<QColor> colour);
    std::optional<QImage> selfieGlow(const QImage& glow, std::optional<QColor> colour);
    bool inkPresent(const QImage& image);

    // --- stroke ink and reflections ---
    QImage shadowedInk(const StrokeLayer& layer, const QRectF& photo, const ShadowSettings& shadow);
    struct ReflectionMemo {
        QImage source;
        double scale = 0;
        double cardWidth = 0;
        QImage result;
    };
    std::optional<QImage> reflection(const QImage& image, std::optional<QRectF> crop,
        std::optional<ReflectionMemo>& memo, double cardWidth);
    std::optional<QImage> cardReflection(const QImage& image, const QRectF& rect);
    std::optional<QImage> selfieReflection(const QImage& image, std::optional<QRectF> crop, double cardWidth);
    // A grey fade mask (Grayscale8) of at least 2 x 2: opaque at the bottom row, clear from 35 %
    // of the height above it, fading in over `feather` pixels from each side.
    std::optional<QImage> reflectionMask(int width, int height, double feather);

    // --- the flat look's selfie bubble: a canvas-sized, otherwise transparent image ---
    std::optional<QImage> flatSelfieBubble(const QImage& selfie, const RenderCanvas& canvas,
        const RenderLayers& layers, const QRectF& area, double scale);

    // Pixel scale of the frame being posed; written by the pose, read by the effects.
    double pixelScale = 1.0;
    const bool fastPreview;

    // One-entry memos the pose may hand to cropped() and tintedGlow().
    std::optional<CropMemo> cardCropMemo;
    std::optional<CropMemo> noteCropMemo;
    std::optional<ColourMemo> colourGlowMemo;
    std::optional<ColourMemo> colourSelfieGlowMemo;
    std::optional<ReflectionMemo> reflectionMemo;
    // The stage pose's own crops and the pad mirror, one entry each, so the notes sheet, the
    // settled ink and the camera crop cost no image work while their inputs stay the same.
    std::optional<CropMemo> notesSheetCropMemo;
    std::optional<CropMemo> settledInkCropMemo;
    std::optional<CropMemo> selfieCropMemo;
    std::optional<ReflectionMemo> padReflectionSlot;
    struct PadReflectionMemo {
        QImage plate;
        std::optional<QImage> inkPlate;
        double aspect = 0;
        double scale = 0;
        QImage result;
    };
    std::optional<PadReflectionMemo> padReflectionMemo;

    RowPool& pool() const { return m_pool; }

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
    struct SelfieReflectionMemo {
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

    std::optional<QImage> renderPage(const RenderLayers& layers, const RenderCanvas& canvas, double depth);
    StageRig* posedRig(const RenderLayers& layers, const RenderCanvas& canvas, double depth);
    // Transparent-edged Gaussian (what spreads past the image is cut off).
    QImage blurInside(const QImage& image, double sigma);

    RowPool& m_pool;
    Pose m_pose;
    std::unique_ptr<StageRig> m_rig;
    CpuBackend m_backend;

    std::optional<ImageMemo> m_blurMemo;
    std::optional<ImageMemo> m_canvasShadowMemo;
    std::optional<CardFaceMemo> m_cardFaceMemo;
    std::map<std::int64_t, FeatherEntry> m_canvasFeatherMemo;
    std::optional<CropMemo> m_noteBackgroundCropMemo;
    std::optional<std::pair<QImage, QImage>> m_glowMemo;
    std::optional<std::pair<QImage, QImage>> m_selfieGlowMemo;
    std::optional<std::pair<QImage, bool>> m_inkPresentMemo;
    std::optional<SelfieReflectionMemo> m_selfieReflectionMemo;
    std::optional<MaskMemo> m_reflectionMaskMemo;
    std::optional<std::pair<std::string, std::optional<QColor>>> m_stageColourMemo;
    std::optional<VideoFrameKey> m_videoFrame;
    RenderImageCache<InkKey, InkEntry, InkKeyHash> m_inkCache;
    QImage m_flatSelfieImage;
};

// Whether a picture holds any ink: its alpha, scaled to 48 x 48, exceeds 8 anywhere.
bool imageHasInk(const QImage& image);

// The frame index at which stage content is sampled: round(fps x time) (halves away from
// zero) stepped down to a multiple of 2 with a selfie, 3 without.
std::int64_t steppedFrameIndex(std::int64_t fps, bool hasSelfie, double time);

} // namespace glyphory
