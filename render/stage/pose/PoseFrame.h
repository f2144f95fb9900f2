#pragma once
// The working values of one posed stage frame, shared by the pose's sections (set-up, cards,
// stroke planes and loupe, notes sheet, selfie, finish). Made by the set-up, read and extended
// by the sections in their fixed order, dropped when the frame is posed: the pose keeps nothing
// between frames except what it leaves on the rig's layers and in the effects' memos.

#include "render/stage/DepthCompositor.h"
#include "render/stage/geometry/LayerPose.h"
#include "render/stage/geometry/StageFrameGeometry.h"
#include "render/stage/pose/StagePose.h"

#include <QColor>

#include <optional>
#include <span>

namespace glyphory::stage {

// What the pad mirror and the pad glow need from the notes sheet.
struct PadRecord {
    QRectF sheetRect;
    WallPlacement notesWall;
    double cornerRadius = 0;
    QImage plate;
    std::optional<QImage> settledInk;
    std::optional<QImage> plateCrop;
    std::optional<QImage> settledCrop;
};

// The two cards of a stage swipe: the outgoing picture and the incoming one.
struct SwipePair {
    StageLayout from, to; // shifted by the swipe
    StageLayout fromUnshifted, toUnshifted; // for the stage shift
    std::span<const StrokeLayer> fromStrokes, toStrokes;
};

struct PoseFrame {
    StageEffects& effects;
    StageRig& rig;
    const RenderLayers& layers;
    const RenderCanvas& canvas;
    const GeometryLineSink& lines;

    double W = 0, H = 0;
    bool portrait = false;
    double d = 0; // the clamped depth
    QRectF focus; // the page in notes-only frames, else the photo pane
    double pageAspect = 0.75;
    std::optional<double> selfieAspect; // present with a selfie picture
    StageStyleConstants style;
    double p = 0; // swipe progress
    double stageFade = 0;
    std::optional<QColor> stageColour;
    double luminance = 0;
    float dim = 1;

    StageFrameGeometry geo; // solver, final (placed) and card layouts, selfie rects, amounts
    std::optional<SwipePair> swipe;
    std::span<const StrokeLayer> cardStrokes;

    // Set by the cards.
    bool cardVisible = false;
    std::optional<std::pair<double, double>> gutter;
    double swipeBlur = 0;
    // Set by the notes sheet.
    std::optional<PadRecord> pad;

    double lapClock = 0;

    QRectF canvasRect() const { return QRectF(0, 0, W, H); }
    QPointF centre() const { return QPointF(W / 2, H / 2); }
    bool sidePanel() const { return geo.sidePanel; }
};

// The sections, in the order the pose runs them.
PoseFrame setUpFrame(StageEffects& effects, StageRig& rig, const RenderLayers& layers,
    const RenderCanvas& canvas, double depth, const GeometryLineSink& lines);
void poseCards(PoseFrame& f);
void poseLoupe(PoseFrame& f);
void poseStrokePlanes(PoseFrame& f);
void poseNotes(PoseFrame& f);
void poseSelfie(PoseFrame& f);
void poseFinish(PoseFrame& f);
void poseOverlay(PoseFrame& f);

// The two geometry lines (written only when the frame has a sink).
void writeGeometryLine(const PoseFrame& f);
void writeShiftLine(const PoseFrame& f, QPointF shift);

// --- helpers shared by the sections ---

// Adds the time since the lap clock to `name` and restarts the clock (nothing while timing is off).
void stageLap(const char* name, double& clock);

// The layer's geometry as a plain value, and back.
PosedLayer posedOf(const RigLayer& layer);
void adopt(RigLayer& layer, const PosedLayer& posed);
// Poses `layer` on `wall` with its unturned frame at `frame` (the wall pose).
void placeOnWall(RigLayer& layer, const WallPlacement& wall, const QRectF& frame);

// A rect in photo coordinates on the card of `layout`.
QRectF cardRectFor(const StageLayout& layout, const QRectF& r);
// The translation that centres `box` on a canvas of `size`.
QPointF centringOffset(const QRectF& box, QSizeF size);

// Shadow settings relative to the standard ones (0 where the standard value is 0).
struct ShadowRatios {
    double distance = 1, opacity = 1, feather = 1;
};
ShadowRatios shadowRatios(const ShadowSettings& s);

} // namespace glyphory::stage
