#pragma once
// A plain stand-in for the flat renderer, used until it joins the render: it turns a frame
// state into RenderLayers with the base picture (photo, video frame or web page) fitted into
// its photo rectangle, the note page as a plain plate, and the ink as simple lines. The render
// driver uses it through LessonDrawing (LessonComposer.h); swapping in the flat renderer is a
// change of the layer builder there, nothing else.
//
// Any thread; no state.

#include "render/scene/FrameState.h"
#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderLayers.h"

#include <QColor>

namespace glyphory {

struct InterimLayers {
    // Note strokes are taken as page points of a page this wide.
    static constexpr double notePageWidth = 768;

    // Layers of the canvas's pixel size. Throws CanvasSizeError for a canvas out of range.
    static RenderLayers build(const FrameState& state, const RenderCanvas& canvas);

    // Draws the layers flat onto a stage-coloured frame: what a wide frame shows until the
    // stage compositor is posed. `image` is the canvas's pixel size.
    static void drawFlat(const RenderLayers& layers, QImage& image);

    // The stage colour of the layers ("#RRGGBB"), or the default dark stage.
    static QColor stageColour(const RenderLayers& layers);
};

} // namespace glyphory
