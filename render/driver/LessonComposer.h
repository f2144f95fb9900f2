#pragma once
// The render's frame composer: builds a frame's layers and draws them — wide frames through the
// stage drawing, tall 9:16 frames through the tall composer — into the writer's buffers, and the
// ink-only picture for the alpha movie (clipped to the card of a tall frame).
//
// The two drawing steps are handed in as a LessonDrawing, one per producer (each holds caches
// of its own), so the flat renderer and the posed stage compositor plug in here without any
// other change:
//   - `layers`: FrameState → RenderLayers (the flat renderer's layers(for:width:height:scale:));
//   - `wide`: RenderLayers → the buffer (the stage compositor's buffer render).
// interimDrawing() is what the render uses until those land: InterimLayers for the layers and
// a flat drawing of them for wide frames. stageDrawing() puts a DepthCompositor behind `wide`.

#include "render/pipeline/FrameComposer.h"
#include "render/scene/RenderLayers.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>

namespace glyphory {

class DepthCompositor;

struct LessonDrawing {
    using LayerBuilder = std::function<RenderLayers(const FrameState&, const RenderCanvas&)>;
    // Draws a wide frame into a buffer of the canvas's pixel size; false when nothing was drawn.
    using WideDrawer = std::function<bool(
        const RenderLayers&, PixelBuffer&, const RenderCanvas&, bool sharpen, double depth)>;
    LayerBuilder layers;
    WideDrawer wide;
};
// Called once per producer (and once for the stills), on the thread that will use the drawing.
using LessonDrawingFactory = std::function<LessonDrawing(const ComposerSetup&)>;

// The stand-ins: InterimLayers and a flat wide frame.
LessonDrawing interimDrawing(const ComposerSetup& setup);
// `layers` with the stage compositor drawing wide frames (the compositor is the producer's own).
LessonDrawing stageDrawing(LessonDrawing::LayerBuilder layers, std::shared_ptr<DepthCompositor> compositor);

class LessonComposer final : public FrameComposer {
public:
    LessonComposer(const ComposerSetup& setup, LessonDrawing drawing);

    Composite composite(const FrameState& state, int64_t frame, PixelBuffer& into) override;
    void drawInk(const FrameState& state, int64_t frame, PixelBuffer& into) override;

    // The whole frame as an image (stills); none when nothing was drawn.
    std::optional<QImage> picture(const FrameState& state, int64_t frame);

    static ComposerFactory factory(LessonDrawingFactory drawing);

private:
    const RenderLayers& layersFor(const FrameState& state, int64_t frame);

    const ComposerSetup m_setup;
    LessonDrawing m_drawing;
    std::optional<int64_t> m_layersFrame; // the frame m_layers belong to
    RenderLayers m_layers;
};

} // namespace glyphory
