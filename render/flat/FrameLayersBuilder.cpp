/*
 * Builds the layers of one frame in a fixed order, each step leaving keys and images in members
 * that later steps read. A settled frame may be answered from the memo right after measuring.
 * Otherwise the base and note ink are drawn or looked up at once, while the photo ink, the notes
 * pane and the media window become callbacks that draw on request. Those callbacks outlive the
 * builder, so they carry copies of the frame and a weak hold on the core. Lookups and stores go
 * through the core, with drawing done between them.
 */
#include "render/flat/FrameLayersBuilder.h"

#include "render/flat/BaseMotion.h"
#include "render/flat/FlatDrawing.h"
#include "render/flat/FrameGeometry.h"
#include "render/stage/DepthCompositor.h"
#include "render/video/RenderProfile.h"

#include <algorithm>
#include <cmath>

namespace glyphory::flat {

namespace {

// Copies just the fields that note raster keys depend on and leaves the rest at their defaults, so
// a moving photo pane does not discard note rasters. A layout field that note drawing starts to
// read must be added here, or stale rasters would match.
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
    // At least 1, since the frame index is divided by it.
    const std::int64_t fps = std::max<std::int64_t>(1, canvas.fps);
    return double(steppedFrameIndex(fps, f.selfie.has_value(), f.t)) / double(fps);
}

// The fields a memo hit takes from the frame asked for rather than the remembered one.
void refreshLook(RenderLayers& l, const FrameState& f, double stepped)
{
    // A freshly assembled frame passes through here too, so both paths fill these fields alike.
    // The time is the stepped one, but the stage fit keeps the frame's exact time.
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

// Adds the time since `start` to `name` when timing is on.
struct Lap {
    const char* name;
    bool on;
    // Reads `on`, so it must stay declared after it: members are initialised in declaration order.
    double start = on ? RenderProfile::now() : 0;
    ~Lap()
    {
        if (on)
            RenderProfile::record(name, start);
    }
};

} // namespace

// The frame and canvas are held by reference and must outlive the builder; anything handed out has
// to copy what it needs from them.
FrameLayersBuilder::FrameLayersBuilder(const FlatRenderer& renderer,
    const std::shared_ptr<FlatRenderer::Core>& core, const FrameState& frame, const RenderCanvas& canvas)
    : m_renderer(renderer)
    , m_core(*core)
    , m_weak(core)
    , F(frame)
    , m_canvas(canvas)
    , m_timing(RenderProfile::enabled())
{ }

// The order matters: offerNotes makes the key that drawNoteInk widens and drawSettledInk then
// reads, and remember needs the finished planes and layers. Only unusable sizes, a missing base or
// missing note ink fail the frame; other rasters that cannot be made are left out. The last line
// moves the member L away, so a builder can build only once.
std::optional<RenderLayers> FrameLayersBuilder::build(bool& memoHit)
{
    memoHit = false;
    if (!measure())
        return std::nullopt;
    if (memoable) {
        if (auto hit = rememberedFrame()) {
            memoHit = true;
            return hit;
        }
    }
    if (!drawBase())
        return std::nullopt;
    offerPhotoInk();
    addStageSwipe();
    offerNotes();
    if (!drawNoteInk())
        return std::nullopt;
    drawSettledInk();
    drawNotesPlate();
    addStrokePlanes();
    drawLoupe();
    moveBase();
    assemble();
    remember();
    return std::move(L);
}

// Scales, sizes, viewport arrays and settled ink.
bool FrameLayersBuilder::measure()
{
    W = double(m_canvas.width);
    H = double(m_canvas.height);
    s = m_canvas.scale;
    if (!std::isfinite(s) || !(s > 0) || m_canvas.width <= 0 || m_canvas.height <= 0)
        return false;
    try {
        pixelW = m_canvas.pixelWidth();
        pixelH = m_canvas.pixelHeight();
    } catch (const CanvasSizeError&) {
        return false;
    }
    c = std::min(1.5, s);
    const bool swipeFromPage = F.swipe && F.swipe->from && showsPage(F.swipe->from->frame);
    // Web and canvas pages keep the full scale, also when a swipe merely starts from one. At scale
    // 2 a canvas 1000 points wide gets a 2000 pixel base for a page, but 1500 for a photo.
    b = (showsPage(F) || swipeFromPage) ? s : c;
    const auto sbw = pixelSide(W, b), sbh = pixelSide(H, b), scw = pixelSide(W, c), sch = pixelSide(H, c);
    if (!sbw || !sbh || !scw || !sch)
        return false;
    bw = *sbw;
    bh = *sbh;
    cw = *scw;
    ch = *sch;
    iw = int(m_canvas.width);
    ih = int(m_canvas.height);

    V = viewportArray(F.viewport, F.viewportMotion);
    N = viewportArray(F.noteViewport, F.noteViewportMotion);
    photoIDs = settledStrokeIDs(F.photoStrokes, F.t);
    noteIDs = settledStrokeIDs(F.noteStrokes, F.t);
    // Without both ID lists there is no exact memo key, and a swipe changes the picture while the
    // ink stands still.
    memoable = photoIDs && noteIDs && !F.swipe;
    stepped = steppedTime(m_canvas, F);
    lighten = F.notesBackground && std::holds_alternative<NotesTransparent>(*F.notesBackground);
    return true;
}

// The settled-frame memo: a frame whose ink has settled, kept whole.
std::optional<RenderLayers> FrameLayersBuilder::rememberedFrame()
{
    const LayersKey key = layersKey(F, pixelW, pixelH, *photoIDs, *noteIDs);
    std::lock_guard guard(m_core.lock);
    if (!m_core.layersMemo || m_core.layersMemo->first != key)
        return std::nullopt;
    // Copied under the lock, because another thread may replace the memo as soon as it is
    // released.
    RenderLayers hit = m_core.layersMemo->second;
    refreshLook(hit, F, stepped);
    return hit;
}

bool FrameLayersBuilder::drawBase()
{
    const Lap lap { "flat: base", m_timing };
    baseKey.width = bw;
    baseKey.height = bh;
    baseKey.photo = photoIdentity(F.photo);
    baseKey.videoFrame = F.videoFrame;
    baseKey.photoContent = F.photoContent;
    baseKey.layout = F.layout;
    baseKey.viewport = V;
    baseKey.bundleURL = F.bundleURL;
    baseKey.canvas = F.canvas;
    baseKey.canvasBackground = F.canvasBackground;
    // The lock is not held between this lookup and the store, so two threads may draw the same
    // base twice; each still gets a whole image.
    base = m_core.lookUp(RasterSlot::base, baseKey);
    if (base)
        return true;
    base = offscreenRaster(W, H, b, [&](QPainter& p) { drawBaseRaster(F, p, b); });
    if (!base)
        return false;
    m_core.store(RasterSlot::base, baseKey, *base);
    return true;
}

void FrameLayersBuilder::offerPhotoInk()
{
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
    // Everything is captured by value, since this may run after the builder and the caller's frame
    // are gone. Without a key the ink is still unsettled, and the core is told so by the empty
    // optional.
    L.photoInk = [weak = m_weak, photoInkKey, iw = iw, ih = ih, s = s, F = F]() -> std::optional<QImage> {
        const auto core = weak.lock();
        return core ? core->photoInkRaster(F, photoInkKey, iw, ih, s) : std::nullopt;
    };
}

// A stage swipe between two pictures (its stroke planes are drawn elsewhere).
void FrameLayersBuilder::addStageSwipe()
{
    if (!F.swipe || !F.swipe->from)
        return;
    FrameState from = F.swipe->from->frame;
    // The outgoing frame is drawn as a plain still, without any swipe of its own.
    from.swipe.reset();
    const auto A = m_renderer.photoImage(from, iw, ih, s);
    const auto B = A ? m_renderer.photoImage(F, iw, ih, s) : std::nullopt;
    // Both pictures are needed; with one missing the frame goes on without a swipe.
    if (!A || !B)
        return;
    StageSwipe sw;
    sw.progress = F.swipe->progress;
    sw.speed = F.swipe->speed;
    sw.from = A->first;
    sw.fromRect = A->second;
    sw.to = B->first;
    sw.toRect = B->second;
    sw.fromCanvas = from.canvas;
    sw.fromStrokes = m_core.strokePlanes.planes(from, m_canvas, s);
    L.swipe = std::move(sw);
}

void FrameLayersBuilder::offerNotes()
{
    if (noteIDs) {
        RasterKey k;
        k.width = cw;
        k.height = ch;
        k.sourceID = F.notePageID;
        k.layout = noteLayout(F.layout);
        k.viewport = N;
        k.notesBackground = F.notesBackground;
        k.bundleURL = F.bundleURL;
        k.strokes = *noteIDs;
        // Kept in a member because the note ink and the notes-only plate derive their keys from
        // it.
        notesKey = k;
    }
    L.notes
        = [weak = m_weak, c = c, notesKey = notesKey, iw = iw, ih = ih, F = F]() -> std::optional<QImage> {
        const auto core = weak.lock();
        return core ? core->notesRaster(F, notesKey, iw, ih, c) : std::nullopt;
    };
}

std::optional<QImage> FrameLayersBuilder::noteInkRaster(const FrameState& frame) const
{
    const InkTarget fullInk { m_core.compositor, m_core.cacheSourceInk, s };
    // The lightening follows the drawing and changes the pixels themselves, so the cached image is
    // already lightened. The note keys hold the notes background, which keeps lightened and plain
    // ink apart.
    auto image = offscreenRaster(W, H, s, [&](QPainter& p) { drawNotes(frame, p, fullInk); });
    if (image && lighten)
        lightenDarkInk(*image);
    return image;
}

// The note ink at the full scale.
bool FrameLayersBuilder::drawNoteInk()
{
    const Lap lap { "flat: noteInk", m_timing };
    if (notesKey) {
        // The same content as the notes pane but at full pixel size: at scale 2 on a canvas 1000
        // points wide, the key's width goes from 1500 to 2000.
        noteInkKey = *notesKey;
        noteInkKey->width = int(pixelW);
        noteInkKey->height = int(pixelH);
        noteInk = m_core.lookUp(RasterSlot::noteInk, *noteInkKey);
    }
    if (noteInk)
        return true;
    noteInk = noteInkRaster(F);
    if (!noteInk)
        return false;
    if (noteInkKey)
        m_core.store(RasterSlot::noteInk, *noteInkKey, *noteInk);
    return true;
}

// The note ink as it stood when its last complete stroke ended.
void FrameLayersBuilder::drawSettledInk()
{
    if (noteInkKey) {
        // Every stroke has settled, so the ink is the settled ink of these strokes (its key is
        // theirs). One image serves both, whichever came first: what is derived from the settled
        // ink by image identity (the pad mirror) stays warm as the next stroke starts or ends.
        settled = m_core.lookUp(RasterSlot::noteInkSettled, *noteInkKey);
        if (!settled) {
            settled = noteInk;
            m_core.store(RasterSlot::noteInkSettled, *noteInkKey, *noteInk);
        }
        return;
    }
    // Some ink is still being drawn, so only finished, non-pointer strokes are kept. If strokes
    // ended at 2.0 and 3.5 and a third is under way at 4.0, the first two are drawn.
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
    if (ids.empty())
        return;
    // Drawing at the last stroke's end rather than the current time gives the same picture for as
    // long as the set of finished strokes stays the same, which is what lets the key leave the
    // time out.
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
    settled = m_core.lookUp(RasterSlot::noteInkSettled, k);
    if (settled)
        return;
    settled = noteInkRaster(settledFrame);
    if (settled)
        m_core.store(RasterSlot::noteInkSettled, k, *settled);
}

// The notes background plate at the capped scale; none under a transparent notes page.
void FrameLayersBuilder::drawNotesPlate()
{
    std::optional<RasterKey> plateKey;
    if (F.layout.notesOnly) {
        // This key is absent while note ink is unsettled; the plate is then drawn for each such
        // frame and not stored.
        plateKey = notesKey;
    } else if (lighten) {
        return;
    } else {
        // No strokes or page ID go into this key, so the plate survives new ink and is redrawn
        // only when its size, layout, viewport or background changes.
        RasterKey k;
        k.width = cw;
        k.height = ch;
        k.layout = noteLayout(F.layout);
        k.viewport = N;
        k.notesBackground = F.notesBackground;
        k.bundleURL = F.bundleURL;
        plateKey = k;
    }
    if (plateKey)
        plateImage = m_core.lookUp(RasterSlot::noteBackground, *plateKey);
    if (plateImage)
        return;
    plateImage = offscreenRaster(W, H, c, [&](QPainter& p) { drawNotesPane(F, p, false, c); });
    if (plateImage && plateKey)
        m_core.store(RasterSlot::noteBackground, *plateKey, *plateImage);
}

// Stroke planes, widened for the blur while the viewport moves.
void FrameLayersBuilder::addStrokePlanes()
{
    const Lap lap { "flat: stroke planes", m_timing };
    if (F.layout.notesOnly)
        return;
    L.photoInkStrokes = m_core.strokePlanes.planes(F, m_canvas, s);
    widenForMotion(L.photoInkStrokes, F);
}

// The magnifier lens, cut to the rectangle it needs.
void FrameLayersBuilder::drawLoupe()
{
    if (F.magnifier && F.magnifier->visible && F.magnifier->zoom > 0)
        loupeArea = flat::loupeRect(F);
    if (loupeArea.isNull())
        return;
    const Lap lap { "flat: loupe", m_timing };
    const InkTarget fullInk { m_core.compositor, m_core.cacheSourceInk, s };
    const LoupeTarget target { fullInk, m_core.glass };
    L.loupe = offscreenRaster(loupeArea.width(), loupeArea.height(), s, [&](QPainter& p) {
        // The raster's corner is the corner of the loupe area: with the area at (120, 80), canvas
        // point (130, 90) is drawn at (10, 10).
        p.translate(-loupeArea.left(), -loupeArea.top());
        drawMagnifier(F, p, target);
    });
}

// Base motion, inside the photo pane only.
void FrameLayersBuilder::moveBase()
{
    const Lap lap { "flat: base motion", m_timing };
    // The base went into its slot before this step, so the slot keeps the picture without motion
    // applied.
    L.base = applyBaseMotion(*base, F, F.layout.photoPane, QRectF(0, 0, W, H));
}

void FrameLayersBuilder::assemble()
{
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
    L.photoViewport = FlatRenderer::photoViewport(F);
    if (F.viewport && F.viewport->zoom > 1.0) {
        // Four canvas areas: 1920 × 1080 pixels allow a window bitmap of 8,294,400 pixels.
        const double maxPixels = FlatRenderer::maxWindowAreas * double(pixelW) * double(pixelH);
        L.mediaWindowImage = [weak = m_weak, F = F, baseKey = baseKey, b = b, maxPixels](
                                 const QRectF& window) -> std::optional<QImage> {
            const auto core = weak.lock();
            return core ? core->mediaWindowRaster(F, baseKey, window, b, maxPixels) : std::nullopt;
        };
    }
}

// Remembers a settled frame whole; not while a plane still rises, since a memo hit would hold
// its rise where it stands.
void FrameLayersBuilder::remember()
{
    const bool rising = std::any_of(L.photoInkStrokes.begin(), L.photoInkStrokes.end(),
        [](const StrokeLayer& plane) { return plane.rise < 1; });
    if (!memoable || rising)
        return;
    LayersKey key = layersKey(F, pixelW, pixelH, *photoIDs, *noteIDs);
    std::lock_guard guard(m_core.lock);
    // Stores a copy of L, which must happen before build moves it out. There is room for one
    // frame, so this replaces the last one.
    m_core.layersMemo = std::pair { std::move(key), L };
}

} // namespace glyphory::flat
