/*
 * Builds a drawer whose two functions share one flat renderer, which lives as long as a copy of
 * either does.
 */
#include "render/thumbs/NotesPageDrawing.h"

#include "render/flat/FlatRenderer.h"

#include <memory>

namespace glyphory {

NotesPageDrawer NotesPageDrawer::flat()
{
    const auto renderer = std::make_shared<FlatRenderer>(false);
    NotesPageDrawer d;
    d.pane = [renderer](const FrameState& state, QPainter& painter, bool rounded, double pixelScale) {
        renderer->drawNotePagePane(state, painter, rounded, pixelScale);
    };
    d.ink = [renderer](const FrameState& state, QPainter& painter, double pixelScale) {
        // Set at each call, as the shared renderer may serve painters of different scales.
        renderer->setPixelScale(pixelScale);
        renderer->drawNotePageInk(state, painter, pixelScale);
    };
    return d;
}

} // namespace glyphory
