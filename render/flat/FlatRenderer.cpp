#include "render/flat/FlatRenderer.h"

#include "render/flat/BaseMotion.h"
#include "render/flat/FlatDrawing.h"
#include "render/flat/FlatRendererCore.h"
#include "render/flat/FrameGeometry.h"
#include "render/flat/Loupe.h"
#include "render/stage/DepthCompositor.h"
#include "render/video/RenderProfile.h"

#include <cmath>

namespace glyphory {

using namespace flat;

namespace {

PaneLayout noteLayout(const PaneLayout& l)
{
    PaneLayout n;
    n.pageRect = l.pageRect;
    n.notesHiddenProgress = l.notesHiddenProgress;
    return n;
}

PaneLayout photoLayout(const PaneLayout& l)
{
    PaneLayout p;
    p.photoPane = l.photoPane;
    p.photoRect = l.photoRect;
    return p;
}

bool showsPage(const FrameState& f)
{
    return f.webWindow.has_value() || f.canvas;
}

double steppedTime(const RenderCanvas& canvas, const FrameState& f)
{
    const std::int64_t fps = std::max<std::int64_t>(1, canvas.fps);
    return double(steppedFrameIndex(fps, f.selfie.has_value(), f.t)) / double(fps);
}

// The fields a memo hit takes from the frame asked for rather than the remembered one.
void refreshLook(RenderLayers& l, const FrameState& f, double stepped)
{
    l.t = stepped;
    l.selfie = f.selfie;
    l.stageFitTimeline = f.stageFitTimeline;
    l.stageFitTime = f.t;
    l.selfiePlacement = f.selfiePlacement;
    l.stageStyle = f.stageStyle;
    l.cardShadow = f.cardShadow;
    l.inkShadow = f.inkShadow;
    l.selfieShape = f.selfieShape;
    l.selfieSize = f.selfieSize;
    l.selfieMirrored = f.selfieMirrored;
    l.selfieUpsideDown = f.selfieUpsideDown;
    l.selfieCrop = f.selfieCrop;
}

} // namespace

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
    if (!PR || !(PR->width() > 1) || !(PR->height() > 1) || !(P.width() > 0) || !(P.height() > 0)
        || !f.viewport || !std::isfinite(f.viewport->zoom) || !(f.viewport->zoom >= 0.999))
        return std::nullopt;
    const QRectF& U = f.photoContent;
    PhotoViewport v;
    v.zoom = f.viewport->zoom;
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
    if (report)
        *report = {};
    // 1. A swipe between note pages: both pages as complete layers, the outgoing one with the
    // current camera picture. The swipe itself is stripped from the frames drawn.
    if (F.swipe && F.swipe->from && (F.layout.notesOnly || F.swipe->from->frame.layout.notesOnly)) {
        FrameState current = F;
        current.swipe.reset();
        FrameState outgoing = F.swipe->from->frame;
        outgoing.selfie = F.selfie;
        outgoing.swipe.reset();
        auto in = layers(current, canvas);
        auto out = layers(outgoing, canvas);
        if (!in || !out)
            return std::nullopt;
        in->pageSwipe = std::make_shared<const PageSwipe>(std::move(*out), F.swipe->progress);
        return in;
    }

    // 2. Scales and sizes.
    const double W = double(canvas.width), H = double(canvas.height), s = canvas.scale;
    if (!std::isfinite(s) || !(s > 0) || canvas.width <= 0 || canvas.height <= 0)
        return std::nullopt;
    std::int64_t pixelW = 0, pixelH = 0;
    try {
        pixelW = canvas.pixelWidth();
        pixelH = canvas.pixelHeight();
    } catch (const CanvasSizeError&) {
        return std::nullopt;
    }
    const double c = std::min(1.5, s);
    const bool swipeFromPage = F.swipe && F.swipe->from && showsPage(F.swipe->from->frame);
    const double b = (showsPage(F) || swipeFromPage) ? s : c;
    const auto bw = pixelSide(W, b), bh = pixelSide(H, b), cw = pixelSide(W, c), ch = pixelSide(H, c);
    if (!bw || !bh || !cw || !ch)
        return std::nullopt;

    // 3, 4. Viewport arrays and settled ink.
    const auto V = viewportArray(F.viewport, F.viewportMotion);
    const auto N = viewportArray(F.noteViewport, F.noteViewportMotion);
    const auto photoIDs = settledStrokeIDs(F.photoStrokes, F.t);
    const auto noteIDs = settledStrokeIDs(F.noteStrokes, F.t);
    const bool memoable = photoIDs && noteIDs && !F.swipe;
    const double stepped = steppedTime(canvas, F);

    // 5. The settled-frame memo.
    if (memoable) {
        const LayersKey key = layersKey(F, pixelW, pixelH, *photoIDs, *noteIDs);
        std::lock_guard guard(m_core->lock);
        if (m_core->layersMemo && m_core->layersMemo->first == key) {
            RenderLayers hit = m_core->layersMemo->second;
            refreshLook(hit, F, stepped);
            if (report)
                report->memoHit = true;
            return hit;
        }
    }
    Core& core = *m_core;
    const bool timing = RenderProfile::enabled();
    double start = timing ? RenderProfile::now() : 0;

    // 6. Base raster.
    RasterKey baseKey;
    baseKey.width = *bw;
    baseKey.height = *bh;
    baseKey.photo = photoIdentity(F.photo);
    baseKey.videoFrame = F.videoFrame;
    baseKey.photoContent = F.photoContent;
    baseKey.layout = F.layout;
    baseKey.viewport = V;
    baseKey.bundleURL = F.bundleURL;
    baseKey.canvas = F.canvas;
    baseKey.canvasBackground = F.canvasBackground;
    std::optional<QImage> base = core.lookUp(RasterSlot::base, baseKey);
    if (!base) {
        base = offscreenRaster(W, H, b, [&](QPainter& p) { drawBaseRaster(F, p, b); });
        if (!base)
            return std::nullopt;
        core.store(RasterSlot::base, baseKey, *base);
    }
    if (timing)
        RenderProfile::record("flat: base", start);

    RenderLayers L;
    const std::weak_ptr<Core> weak = m_core;

    // 7. Photo ink provider.
    std::optional<RasterKey> photoInkKey;
    if (photoIDs) {
        RasterKey k;
        k.width = int(pixelW);
        k.height = int(pixelH);
        k.sourceID = F.sourceID;
        k.photoContent = QRectF();
        k.layout = photoLayout(F.layout);
        k.viewport = V;
        k.strokes = *photoIDs;
        k.web = webArray(F.webWindow);
        photoInkKey = k;
    }
    const int iw = int(canvas.width), ih = int(canvas.height);
    L.photoInk = [weak, photoInkKey, iw, ih, s, F]() -> std::optional<QImage> {
        const auto core = weak.lock();
        return core ? core->photoInkRaster(F, photoInkKey, iw, ih, s) : std::nullopt;
    };

    // 8. Stage swipe between two pictures (stroke planes are drawn elsewhere).
    if (F.swipe && F.swipe->from) {
        FrameState from = F.swipe->from->frame;
        from.swipe.reset();
        const auto A = photoImage(from, iw, ih, s);
        const auto B = A ? photoImage(F, iw, ih, s) : std::nullopt;
        if (A && B) {
            StageSwipe sw;
            sw.progress = F.swipe->progress;
            sw.speed = F.swipe->speed;
            sw.from = A->first;
            sw.fromRect = A->second;
            sw.to = B->first;
            sw.toRect = B->second;
            sw.fromCanvas = from.canvas;
            sw.fromStrokes = core.strokePlanes.planes(from, canvas, s);
            L.swipe = std::move(sw);
        }
    }

    // 9. Notes provider.
    std::optional<RasterKey> notesKey;
    if (noteIDs) {
        RasterKey k;
        k.width = *cw;
        k.height = *ch;
        k.sourceID = F.notePageID;
        k.layout = noteLayout(F.layout);
        k.viewport = N;
        k.notesBackground = F.notesBackground;
        k.bundleURL = F.bundleURL;
        k.strokes = *noteIDs;
        notesKey = k;
    }
    L.notes = [weak, c, notesKey, iw, ih, F]() -> std::optional<QImage> {
        const auto core = weak.lock();
        return core ? core->notesRaster(F, notesKey, iw, ih, c) : std::nullopt;
    };

    // 10. Note ink at the full scale.
    start = timing ? RenderProfile::now() : 0;
    const bool lighten = F.notesBackground && std::holds_alternative<NotesTransparent>(*F.notesBackground);
    const InkTarget fullInk { core.compositor, core.cacheSourceInk, s };
    auto noteInkRaster = [&](const FrameState& frame) {
        auto image = offscreenRaster(W, H, s, [&](QPainter& p) { drawNotes(frame, p, fullInk); });
        if (image && lighten)
            lightenDarkInk(*image);
        return image;
    };
    std::optional<RasterKey> noteInkKey;
    if (notesKey) {
        noteInkKey = *notesKey;
        noteInkKey->width = int(pixelW);
        noteInkKey->height = int(pixelH);
    }
    std::optional<QImage> noteInk;
    if (noteInkKey)
        noteInk = core.lookUp(RasterSlot::noteInk, *noteInkKey);
    if (!noteInk) {
        noteInk = noteInkRaster(F);
        if (!noteInk)
            return std::nullopt;
        if (noteInkKey)
            core.store(RasterSlot::noteInk, *noteInkKey, *noteInk);
    }
    if (timing)
        RenderProfile::record("flat: noteInk", start);

    // 11. The note ink as it stood when its last complete stroke ended.
    std::optional<QImage> settled;
    if (noteInkKey) {
        settled = noteInk;
    } else {
        FrameState settledFrame = F;
        settledFrame.noteStrokes.clear();
        double latest = -INFINITY;
        std::vector<Uuid> ids;
        for (const auto& v : F.noteStrokes)
            if (v.progress >= 1 && !v.stroke.isPointer && v.stroke.tEnd <= F.t) {
                settledFrame.noteStrokes.push_back(v);
                ids.push_back(v.stroke.id);
                latest = std::max(latest, v.stroke.tEnd);
            }
        if (!ids.empty()) {
            settledFrame.t = latest;
            RasterKey k;
            k.width = int(pixelW);
            k.height = int(pixelH);
            k.sourceID = F.notePageID;
            k.layout = noteLayout(F.layout);
            k.viewport = N;
            k.notesBackground = F.notesBackground;
            k.bundleURL = F.bundleURL;
            k.strokes = ids;
            settled = core.lookUp(RasterSlot::noteInkSettled, k);
            if (!settled) {
                settled = noteInkRaster(settledFrame);
                if (settled)
                    core.store(RasterSlot::noteInkSettled, k, *settled);
            }
        }
    }

    // 12. Notes background plate at the capped scale.
    auto plate
        = [&]() { return offscreenRaster(W, H, c, [&](QPainter& p) { drawNotesPane(F, p, false, c); }); };
    std::optional<QImage> plateImage;
    std::optional<RasterKey> plateKey;
    bool wantPlate = true;
    if (F.layout.notesOnly) {
        plateKey = notesKey;
    } else if (lighten) {
        wantPlate = false;
    } else {
        RasterKey k;
        k.width = *cw;
        k.height = *ch;
        k.layout = noteLayout(F.layout);
        k.viewport = N;
        k.notesBackground = F.notesBackground;
        k.bundleURL = F.bundleURL;
        plateKey = k;
    }
    if (wantPlate) {
        if (plateKey)
            plateImage = core.lookUp(RasterSlot::noteBackground, *plateKey);
        if (!plateImage) {
            plateImage = plate();
            if (plateImage && plateKey)
                core.store(RasterSlot::noteBackground, *plateKey, *plateImage);
        }
    }

    // 13. Stroke planes, widened for the blur while the viewport moves.
    start = timing ? RenderProfile::now() : 0;
    if (!F.layout.notesOnly) {
        L.photoInkStrokes = core.strokePlanes.planes(F, canvas, s);
        widenForMotion(L.photoInkStrokes, F);
    }
    if (timing)
        RenderProfile::record("flat: stroke planes", start);

    // 14. The magnifier lens, cut to the rectangle it needs.
    QRectF loupeArea;
    if (F.magnifier && F.magnifier->visible && F.magnifier->zoom > 0)
        loupeArea = flat::loupeRect(F);
    if (!loupeArea.isNull()) {
        start = timing ? RenderProfile::now() : 0;
        const LoupeTarget target { fullInk, core.glass };
        L.loupe = offscreenRaster(loupeArea.width(), loupeArea.height(), s, [&](QPainter& p) {
            p.translate(-loupeArea.left(), -loupeArea.top());
            drawMagnifier(F, p, target);
        });
        if (timing)
            RenderProfile::record("flat: loupe", start);
    }

    // 15. Base motion, inside the photo pane only.
    start = timing ? RenderProfile::now() : 0;
    L.base = applyBaseMotion(*base, F, F.layout.photoPane, QRectF(0, 0, W, H));
    if (timing)
        RenderProfile::record("flat: base motion", start);

    // 16. Assembly.
    L.t = stepped;
    L.videoFrame = F.videoFrame;
    L.stageFitTimeline = F.stageFitTimeline;
    L.stageBackground = F.stageBackground;
    L.stageFitTime = F.t;
    L.layout = F.layout;
    L.noteInk = *noteInk;
    L.noteInkSettled = settled;
    L.notesBackgroundPlate = plateImage;
    L.loupeRect = loupeArea;
    refreshLook(L, F, stepped);
    L.webCard = F.webWindow.has_value();
    L.canvasCard = F.canvas;
    L.photoVisible = flat::photoContentRect(F);
    L.photoFull = flat::fullPhotoContentRect(F);
    L.photoViewport = photoViewport(F);
    if (F.viewport && F.viewport->zoom > 1.0) {
        const double maxPixels = maxWindowAreas * double(pixelW) * double(pixelH);
        L.mediaWindowImage = [weak, F, baseKey, b, maxPixels](const QRectF& window) -> std::optional<QImage> {
            const auto core = weak.lock();
            return core ? core->mediaWindowRaster(F, baseKey, window, b, maxPixels) : std::nullopt;
        };
    }

    // 17. Remember a settled frame whole; not while a plane still rises, since a memo hit would
    // hold its rise where it stands.
    const bool rising = std::any_of(L.photoInkStrokes.begin(), L.photoInkStrokes.end(),
        [](const StrokeLayer& plane) { return plane.rise < 1; });
    if (memoable && !rising) {
        LayersKey key = layersKey(F, pixelW, pixelH, *photoIDs, *noteIDs);
        std::lock_guard guard(core.lock);
        core.layersMemo = std::pair { std::move(key), L };
    }
    return L;
}

} // namespace glyphory
