// The frame set-up of the stage pose: depth, style and placement, the stage geometry of the
// frame (solver, walls, card, sheet, selfie spots) with the stage swipe's two cards, the
// perspective, the stage fade with the background and the cross-fade of the flat layers.

#include "render/stage/pose/PoseFrame.h"

#include "render/stage/geometry/SelfieSpots.h"
#include "render/stage/geometry/StageWalls.h"
#include "render/video/RenderProfile.h"

namespace glyphory::stage {

namespace {

// Caps the planes of one card. During a swipe both cards contribute, so poseStrokePlanes asks the
// rig for at most 48 layers; strokes past the 24th of a side get no plane.
constexpr std::size_t kMaxPlanesPerSide = 24;

// Returns a view, not a copy: the list must outlive the frame and must not be resized while it is
// posed. An empty list gives an empty span.
std::span<const StrokeLayer> firstPlanes(const std::vector<StrokeLayer>& list)
{
    return std::span<const StrokeLayer>(list.data(), std::min(list.size(), kMaxPlanesPerSide));
}

// Flat and stage pictures have opposite opacities: at depth 0.1 stageFade is 0.4 and the flat
// layers stand at 0.6. From depth 0.25 on they are hidden. Needs f.stageFade and f.geo to be set
// already.
void crossFadeFlatLayers(PoseFrame& f)
{
    StageRig& rig = f.rig;
    const RenderLayers& layers = f.layers;
    const bool flatShown = f.stageFade < 1;
    const double flatOpacity = 1 - f.stageFade;

    rig.photoInkSheet->hidden = !flatShown;
    rig.photoInkSheet->opacity = flatOpacity;
    // The producers are called only for a layer that shows.
    std::optional<QImage> photoInk;
    if (flatShown && layers.photoInk)
        photoInk = layers.photoInk();
    rig.photoInkSheet->contents = photoInk.value_or(QImage());

    rig.flatBase->contents = layers.base;
    for (RigLayer* flat : { rig.flatBase, rig.flatNotes }) {
        flat->opacity = flatOpacity;
        flat->hidden = !flatShown;
    }
    // Must come before the check below, so that a side-panel frame does not call the notes
    // producer either.
    if (f.sidePanel())
        rig.flatNotes->hidden = true;
    std::optional<QImage> notes;
    if (!rig.flatNotes->hidden && layers.notes)
        notes = layers.notes();
    // An empty image when nothing was produced, so a picture from an earlier frame does not stay
    // on the layer.
    rig.flatNotes->contents = notes.value_or(QImage());

    for (RigLayer* pose : { rig.cardPose, rig.swipePose, rig.notesPose })
        pose->opacity = f.stageFade;
}

} // namespace

PoseFrame setUpFrame(StageEffects& effects, StageRig& rig, const RenderLayers& layers,
    const RenderCanvas& canvas, double depth, const GeometryLineSink& lines)
{
    // Only the five references are given here; the other fields keep their defaults. The frame
    // owns none of these objects, so the arguments must outlive it.
    PoseFrame f { effects, rig, layers, canvas, lines };
    effects.setPixelScale(canvas.scale);
    const PaneLayout& layout = layers.layout;
    f.W = double(canvas.width);
    f.H = double(canvas.height);
    f.portrait = f.H > f.W;
    f.focus = layout.notesOnly ? layout.pageRect : layout.photoPane;
    f.pageAspect = layout.pageRect.height() > 0 ? layout.pageRect.width() / layout.pageRect.height() : 0.75;
    const bool notesContent = effects.inkPresent(layers.noteInk) || layers.notesBackgroundPlate.has_value();
    f.style = styleConstants(layers.stageStyle);
    // A picture without width or height leaves the aspect empty, which also avoids a division by
    // zero.
    if (layers.selfie && layers.selfie->width() > 0 && layers.selfie->height() > 0)
        f.selfieAspect
            = selfieAspect(layers.selfieShape, double(layers.selfie->width()) / layers.selfie->height());
    // A progress that is not finite leaves p at 0, the start of the swipe. The value is not
    // clamped here.
    if (layers.swipe && std::isfinite(layers.swipe->progress))
        f.p = layers.swipe->progress;

    StageFrameInput in;
    in.layout = layout;
    in.notesContent = notesContent;
    in.style = layers.stageStyle;
    in.placement = layers.selfiePlacement;
    in.photoViewport = layers.photoViewport;
    in.photoVisible = layers.photoVisible;
    in.photoFull = layers.photoFull;
    in.selfieAspect = f.selfieAspect;
    in.selfieSizeFactor = scale(layers.selfieSize);
    in.width = f.W;
    in.height = f.H;
    in.depth = depth;
    in.t = layers.t;
    if (layers.swipe) {
        in.swipeFromRect = layers.swipe->fromRect;
        in.swipeProgress = f.p;
    }
    f.geo = stageFrameGeometry(in);
    // From here on the depth is the one the geometry returns, not the raw argument.
    f.d = f.geo.depth;

    if (layers.swipe) {
        // The outgoing card slides out to the left while the incoming one comes in from the right.
        const StageLayout& L = f.geo.placed;
        // Far enough for the card to clear the left edge by 0.3 of its width. With a card from x
        // 100 to 500 the travel is 500 + 120 = 620; at p = 0.25 the outgoing card is shifted by
        // -155 and the incoming one by 465.
        const double travel = maxX(L.cardRect) + 0.3 * width(L.cardRect);
        const double expand = f.geo.expandAmount;
        const auto card = [&](const QRectF& rect, bool viewport, double shift) {
            return cardLayout(L, layers.photoViewport, viewport, f.portrait, rect, shift, expand, f.W, f.H);
        };
        SwipePair pair;
        pair.from = card(layers.swipe->fromRect, false, -f.p * travel);
        pair.to = card(layers.swipe->toRect, true, (1 - f.p) * travel);
        pair.fromUnshifted = card(layers.swipe->fromRect, false, 0);
        pair.toUnshifted = card(layers.swipe->toRect, true, 0);
        pair.fromStrokes = firstPlanes(layers.swipe->fromStrokes);
        pair.toStrokes = firstPlanes(layers.photoInkStrokes);
        f.swipe = pair;
    }
    f.cardStrokes = firstPlanes(layers.photoInkStrokes);

    // Written only at full depth, and only after f.geo is filled.
    if (lines && f.d >= 1)
        writeGeometryLine(f);

    // Every posed layer is seen from 1600 points in front of the canvas.
    const Mat4 perspective = Mat4::perspective(eyeDistance);
    for (RigLayer* container : { rig.world, rig.overlay, rig.cleanNotes, rig.presenter })
        container->sublayerTransform = perspective;
    if (rig.clean)
        rig.cleanCard->sublayerTransform = perspective;

    // The fade is complete at a quarter of the depth, so the rest of the movement shows the stage
    // alone.
    f.stageFade = std::min(4 * f.d, 1.0);
    f.stageColour = effects.stageColour(layers.stageBackground);
    QColor background = f.stageColour ? *f.stageColour : defaultStageColour();
    // Without a stage colour the luminance stays 0, even though the default colour is painted, and
    // dim below is then 1.
    if (f.stageColour)
        f.luminance = 0.2126 * f.stageColour->redF() + 0.7152 * f.stageColour->greenF()
            + 0.0722 * f.stageColour->blueF();
    background.setAlphaF(float(f.stageFade));
    rig.pixelRoot->backgroundColor = background;
    // Runs from 1 on black to 0.1 on white; the selfie glow is multiplied by it, so it is weaker
    // on a bright stage.
    f.dim = float(1 - 0.9 * f.luminance);

    crossFadeFlatLayers(f);
    // Started last, so that the set-up's own time stays out of the first lap.
    f.lapClock = RenderProfile::enabled() ? RenderProfile::now() : 0;
    return f;
}

} // namespace glyphory::stage
