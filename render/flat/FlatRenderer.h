#pragma once
// Turns the FrameState of one lesson time into the RenderLayers of that frame: the base picture
// (photo, video frame, web or canvas page, with a dark plate under the notes pane), the note ink
// and its settled form, the notes plate, and providers for the photo ink, the notes pane and the
// media window, made only when a compositor asks. Every raster is reused while its exact key
// holds, and a frame whose ink has settled is kept whole and handed out again.
//
// Threads: any number of threads may call one renderer at once (frame producers, the providers
// it handed out). The pixel scale is passed to every drawing, never shared; one lock guards the
// caches and the memo, held only around a single lookup or store, never while drawing. A
// provider holds the renderer weakly and yields nothing once it is gone.
//
// The photo ink also goes out as stroke planes (StrokePlanes), and a visible magnifier as the
// lens raster cut to its loupe rectangle (Loupe), both at the canvas scale.

#include "render/flat/RasterKeys.h"
#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderLayers.h"

#include <QPainter>

#include <atomic>
#include <memory>
#include <optional>

namespace glyphory {

class FlatRenderer final {
public:
    static constexpr std::int64_t rasterBudget = 96 << 20;

    // `cacheSourceInk`: pane ink from the ink compositor's canonical images (long lessons).
    explicit FlatRenderer(bool cacheSourceInk = false);
    ~FlatRenderer();
    FlatRenderer(const FlatRenderer&) = delete;
    FlatRenderer& operator=(const FlatRenderer&) = delete;

    struct Report {
        bool memoHit = false; // the whole frame came from the settled-frame memo
    };

    // The layers of a frame on a canvas; none when the base or note ink raster cannot be made
    // (the canvas is too large or memory is short): the caller words that failure.
    std::optional<RenderLayers> layers(
        const FrameState& frame, const RenderCanvas& canvas, Report* report = nullptr) const;

    // The flat ink frame (photo-pane ink unless swiping, note ink, the magnifier) drawn over what `painter`
    // holds, in points with y downward, at `scale` pixels per point.
    void draw(const FrameState& frame, QPainter& painter, int width, int height, double scale) const;
    // The same at the scale last set; for callers that set it once before drawing.
    void draw(const FrameState& frame, QPainter& painter, int width, int height) const;
    // The notes pane alone (its paper or background, rounded corners when asked) and the note ink
    // alone, at `scale` pixels per point: the note page as the video's notes page shows it.
    void drawNotePagePane(const FrameState& frame, QPainter& painter, bool rounded, double scale) const;
    void drawNotePageInk(const FrameState& frame, QPainter& painter, double scale) const;
    void setPixelScale(double scale) { m_pixelScale.store(scale); }
    double pixelScale() const { return m_pixelScale.load(); }

    // Where the photo content shows on the canvas under the viewport, and at zoom 1.
    static std::optional<QRectF> photoContentRect(const FrameState& frame);
    static std::optional<QRectF> fullPhotoContentRect(const FrameState& frame);
    // `RenderLayers.photoViewport`: present from zoom 0.999 with a usable photo rectangle.
    static std::optional<PhotoViewport> photoViewport(const FrameState& frame);

    // The visible photo picture of a frame at min(1.5, scale) (full scale for web and canvas
    // pages) and where it lies in whole points; the last two are kept.
    std::optional<std::pair<QImage, QRectF>> photoImage(
        const FrameState& frame, int width, int height, double scale) const;

    // The media window's bitmap may hold at most this many canvas pixel areas.
    static constexpr double maxWindowAreas = 4;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
    std::atomic<double> m_pixelScale { 1.0 };
};

} // namespace glyphory
