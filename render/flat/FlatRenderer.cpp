/*
 * Turns a frame into painted ink or into render layers, using one shared core that holds the ink
 * compositor, the loupe's glass and the caches. Direct painting runs through the flat drawings and
 * then the loupe. Layer requests go to FrameLayersBuilder, except that a swipe between note pages
 * first splits into two requests of its own. The core sits behind a shared pointer and is handed
 * to the builder along with this renderer.
 */
#include "render/flat/FlatRenderer.h"

#include "render/flat/BaseMotion.h"
#include "render/flat/FlatDrawing.h"
#include "render/flat/FlatRendererCore.h"
#include "render/flat/FrameGeometry.h"
#include "render/flat/FrameLayersBuilder.h"
#include "render/flat/Loupe.h"
#include "render/stage/DepthCompositor.h"
#include "render/video/RenderProfile.h"

#include <cmath>

namespace glyphory {

using namespace flat;

FlatRenderer::FlatRenderer(bool cacheSourceInk)
    : m_core(std::make_shared<Core>(cacheSourceInk))
{ }
FlatRenderer::~FlatRenderer() = default;

std::optional<QRectF> FlatRenderer::photoContentRect(const FrameState& f)
{
    return flat::photoContentRect(f);
}
std::optional<QRectF> FlatRenderer::fullPhotoContentRect(const FrameState& f)
{
    return flat::fullPhotoContentRect(f);
}

std::optional<PhotoViewport> FlatRenderer::photoViewport(const FrameState& f)
{
    const auto& PR = f.layout.photoRect;
    const QRectF P = f.layout.photoPane;
    // The limit sits just below 1, so a zoom of 0.9995 still passes while 0.99 gives no viewport.
    // The finite test turns away NaN and infinity.
    if (!PR || !(PR->width() > 1) || !(PR->height() > 1) || !(P.width() > 0) || !(P.height() > 0)
        || !f.viewport || !std::isfinite(f.viewport->zoom) || !(f.viewport->zoom >= 0.999))
        return std::nullopt;
    const QRectF& U = f.photoContent;
    PhotoViewport v;
    v.zoom = f.viewport->zoom;
    // The viewport centre and the content rectangle are fractions of the photo rectangle: with
    // left 100, width 400 and cx 0.25 the centre lies at x = 200.
    v.centre = QPointF(PR->left() + f.viewport->cx * PR->width(), PR->top() + f.viewport->cy * PR->height());
    v.content = QRectF(PR->left() + PR->width() * U.left(), PR->top() + PR->height() * U.top(),
        PR->width() * U.width(), PR->height() * U.height());
    v.paneMid = P.center();
    return v;
}

void FlatRenderer::draw(const FrameState& f, QPainter& painter, int width, int height, double scale) const
{
    const InkTarget ink { m_core->compositor, m_core->cacheSourceInk, scale };
    drawFlatFrame(f, painter, width, height, ink);
    // Drawn after the ink so that the loupe lies above it. The size is tested again because
    // drawFlatFrame returns silently on an empty one.
    if (width > 0 && height > 0 && !f.layout.notesOnly)
        drawMagnifier(f, painter, LoupeTarget { ink, m_core->glass });
}

void FlatRenderer::draw(const FrameState& f, QPainter& painter, int width, int height) const
{
    draw(f, painter, width, height, pixelScale());
}

void FlatRenderer::drawNotePagePane(const FrameState& f, QPainter& painter, bool rounded, double scale) const
{
    flat::drawNotesPane(f, painter, rounded, scale);
}

void FlatRenderer::drawNotePageInk(const FrameState& f, QPainter& painter, double scale) const
{
    flat::drawNotes(f, painter, InkTarget { m_core->compositor, m_core->cacheSourceInk, scale });
}

std::optional<RenderLayers> FlatRenderer::layers(
    const FrameState& F, const RenderCanvas& canvas, Report* report) const
{
    // Cleared first, so no exit leaves values from an earlier call. The swipe branch passes no
    // report on, so its caller sees the defaults.
    if (report)
        *report = {};
    // A swipe between note pages: both pages as complete layers, the outgoing one with the
    // current camera picture. The swipe itself is stripped from the frames drawn.
    if (F.swipe && F.swipe->from && (F.layout.notesOnly || F.swipe->from->frame.layout.notesOnly)) {
        FrameState current = F;
        // Both copies lose their swipe; this ends the recursion, as the nested calls then skip
        // this branch.
        current.swipe.reset();
        FrameState outgoing = F.swipe->from->frame;
        outgoing.selfie = F.selfie;
        outgoing.swipe.reset();
        auto in = layers(current, canvas);
        auto out = layers(outgoing, canvas);
        if (!in || !out)
            return std::nullopt;
        // The incoming page's layers are the result and carry the outgoing page's with the
        // progress. If either page fails, no layers are returned at all.
        in->pageSwipe = std::make_shared<const PageSwipe>(std::move(*out), F.swipe->progress);
        return in;
    }

    bool memoHit = false;
    auto built = FrameLayersBuilder(*this, m_core, F, canvas).build(memoHit);
    if (report)
        report->memoHit = memoHit;
    return built;
}

} // namespace glyphory
