// The note page as a sheet on the notes wall (the paper and its ink), beside the card or below
// the camera panel, and what the pad mirror needs from it.

#include "render/stage/pose/PoseFrame.h"

namespace glyphory::stage {

namespace {

double sheetCornerRadius(const PoseFrame& f, const QRectF& sheet)
{
    const double shorter = std::min(width(sheet), height(sheet));
    if (f.layers.layout.notesOnly)
        return 0.022 * f.d * shorter;
    const QRectF& card = f.geo.placed.cardRect;
    return 36 * f.d * shorter / std::max(std::min(width(card), height(card)), 1.0);
}

void posePaper(PoseFrame& f, const QRectF& sheet, const WallPlacement& wall, const QRectF& visiblePage)
{
    StageRig& rig = f.rig;
    StageEffects& c = f.effects;
    const RenderLayers& layers = f.layers;
    placeOnWall(*rig.notesPose, wall, sheet);
    rig.notesPose->transform = wallTransform(wall.yawDeg, wall.pitchDeg, 0);

    const auto plateCrop = c.croppedNoteBackground(
        layers.notesBackgroundPlate, scaled(visiblePage, std::min(c.pixelScale(), 1.5)));
    const double radius = sheetCornerRadius(f, sheet);
    RigLayer& pane = *rig.notesPane;
    pane.hidden = false;
    pane.bounds = QRectF(QPointF(0, 0), sheet.size());
    pane.position = QPointF(sheet.width() / 2, sheet.height() / 2);
    pane.backgroundColor = f.sidePanel() ? std::optional(QColor::fromRgbF(1.0f, 0.99f, 0.95f)) : std::nullopt;
    pane.contentsGravity = ContentsGravity::resizeAspectFill;
    rig.notesInk->contentsGravity = ContentsGravity::resizeAspectFill;
    pane.cornerRadius = radius;
    rig.notesInk->cornerRadius = radius;
    rig.notesInk->masksToBounds = true;
    pane.contents = plateCrop.value_or(QImage());
    pane.opacity = f.stageFade;

    // The rig draws a shadow from the contents that cast it, so the sheet's shadow goes on the
    // paper in both cases; offsets are turned into the paper's flipped coordinates.
    const ShadowRatios ratio = shadowRatios(layers.cardShadow);
    pane.shadow.colour = QColor(0, 0, 0);
    if (!f.sidePanel()) {
        pane.shadow.opacity = ratio.opacity * (0.2 * f.luminance + 0.55) * f.d * f.stageFade;
        pane.shadow.radius = 60 * ratio.feather;
        pane.shadow.offset = QPointF(0, -14 * f.d * ratio.distance);
    } else {
        pane.shadow.opacity = ratio.opacity * (0.2 * f.luminance + 0.35) * f.stageFade;
        pane.shadow.radius = 0.04 * width(sheet) * ratio.feather;
        pane.shadow.offset
            = QPointF(0.015 * height(sheet) * ratio.distance, -0.02 * height(sheet) * ratio.distance);
    }

    std::optional<QImage> settledCrop;
    if (layers.noteInkSettled)
        settledCrop
            = c.cropped(*layers.noteInkSettled, scaled(visiblePage, c.pixelScale()), c.poseMemos.settledInk);
    if (layers.notesBackgroundPlate)
        f.pad = PadRecord { sheet, wall, radius, *layers.notesBackgroundPlate, layers.noteInkSettled,
            plateCrop, settledCrop };

    RigLayer& ink = *rig.notesInk;
    ink.bounds = QRectF(QPointF(0, 0), sheet.size());
    ink.position = QPointF(sheet.width() / 2, sheet.height() / 2);
    ink.contents = c.cropped(layers.noteInk, scaled(visiblePage, c.pixelScale()), c.poseMemos.notesSheet)
                       .value_or(QImage());
}

void poseInkAlone(PoseFrame& f, const QRectF& sheet, const WallPlacement& wall, const QRectF& visiblePage)
{
    StageRig& rig = f.rig;
    StageEffects& c = f.effects;
    rig.notesPane->contents = QImage();
    rig.notesPane->shadow.opacity = 0;
    rig.notesPane->hidden = true;
    // In portrait the ink keeps the page's aspect inside the sheet.
    const QRectF inkRect = f.portrait ? aspectFit(f.pageAspect, sheet) : sheet;
    placeOnWall(*rig.notesPose, wall, inkRect);
    rig.notesPose->transform = wallTransform(wall.yawDeg, wall.pitchDeg, 0);
    RigLayer& ink = *rig.notesInk;
    ink.cornerRadius = 12;
    ink.masksToBounds = true;
    ink.contentsGravity = ContentsGravity::resizeAspectFill;
    ink.bounds = QRectF(QPointF(0, 0), inkRect.size());
    // The pose's frame is the ink rect itself, so the ink fills it.
    ink.position = QPointF(inkRect.width() / 2, inkRect.height() / 2);
    ink.contents = c.cropped(f.layers.noteInk, scaled(visiblePage, c.pixelScale()), c.poseMemos.notesSheet)
                       .value_or(QImage());
}

} // namespace

void poseNotes(PoseFrame& f)
{
    StageRig& rig = f.rig;
    const PaneLayout& layout = f.layers.layout;
    const bool shown = f.geo.sheetShown;
    rig.notesReflectionPose->hidden = true;
    rig.notesPose->shadow.opacity = 0;

    bool skipped = !shown;
    if (layout.notesOnly)
        rig.notesPose->hidden = true; // the page is the canvas card
    else
        rig.notesPose->hidden = !shown || f.stageFade <= 0;

    if (!skipped) {
        const QRectF sheet = f.geo.placed.sheetRect;
        const WallPlacement& wall = f.geo.placed.notesWall;
        const QRectF visiblePage = layout.pageRect.normalized().intersected(f.canvasRect());
        if (f.layers.notesBackgroundPlate)
            posePaper(f, sheet, wall, visiblePage);
        else
            poseInkAlone(f, sheet, wall, visiblePage);
    }
    rig.notesInk->hidden = layout.notesOnly || skipped;
    rig.selfieReflectionPose->hidden = true;
    rig.selfieGlowPose->hidden = true;
}

} // namespace glyphory::stage
