#pragma once
// The render's frame composer: builds a frame's layers and draws them — wide frames through the
// stage drawing, tall 9:16 frames through the tall composer — into the writer's buffers, and the
// ink-only picture for the alpha movie (clipped to the card of a tall frame).
//
// The drawing steps are handed in as a LessonDrawing, one per producer (each holds caches of its
// own, so nothing that draws is shared between producers):
//   - `layers`: FrameState → RenderLayers (the flat renderer's layers of the frame);
//   - `wide`: RenderLayers → the buffer (the posed stage compositor's buffer render);
//   - `ink`: FrameState → the flat ink-only picture (photo ink unless swiping, then note ink).
// finishedDrawing() is the render's own: a flat renderer and a stage compositor posed by the
// stage pose, both made for the producer that will use them.

#include "render/pipeline/FrameComposer.h"
#include "render/scene/RenderLayers.h"

#include <QImage>
#include <QPainter>

#include <functional>
#include <memory>
#include <optional>

namespace glyphory {

struct LessonDrawing {
    using LayerBuilder = std::function<RenderLayers(const FrameState&, const RenderCanvas&)>;
    // Draws a wide frame into a buffer of the canvas's pixel size; false when nothing was drawn.
    using WideDrawer = std::function<bool(
        const RenderLayers&, PixelBuffer&, const RenderCanvas&, bool sharpen, double depth)>;
    // Draws the frame's flat ink over `painter`, which maps canvas points to the buffer's pixels.
    using InkDrawer = std::function<void(const FrameState&, QPainter&, const RenderCanvas&)>;
    LayerBuilder layers;
    WideDrawer wide;
    InkDrawer ink;
};
// Called once per producer (and once for the stills), on the thread that will use the drawing.
using LessonDrawingFactory = std::function<LessonDrawing(const ComposerSetup&)>;

// The finished look: the flat renderer's layers (caching source ink when the setup asks) drawn
// by a stage compositor with the stage pose, its kernels on the calling thread (the producers
// already run in parallel). A frame whose layers cannot be made fails with RenderError::failed.
LessonDrawing finishedDrawing(const ComposerSetup& setup);

class LessonComposer final : public FrameComposer {
public:
    LessonComposer(const ComposerSetup& setup, LessonDrawing drawing);

    Composite composite(const FrameState& state, int64_t frame, PixelBuffer& into) override;
    void drawInk(const FrameState& state, int64_t frame, PixelBuffer& into) override;

    // The whole frame as an image (stills); none when nothing was drawn.
    std::optional<QImage> picture(const FrameState& state, int64_t frame);

    static ComposerFactory factory(const LessonDrawingFactory& drawing);

private:
    const RenderLayers& layersFor(const FrameState& state, int64_t frame);

    const ComposerSetup m_setup;
    LessonDrawing m_drawing;
    std::optional<int64_t> m_layersFrame; // the frame m_layers belong to
    RenderLayers m_layers;
};

} // namespace glyphory
