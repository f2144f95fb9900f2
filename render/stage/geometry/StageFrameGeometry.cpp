/*
 * Builds one frame's stage geometry in a fixed chain. The solver's layout gets the style's turns,
 * the walls are placed from it, the card is laid out from the placed walls, and in landscape the
 * sheet wall is then derived from that card. Whether the sheet shows and where the selfie goes are
 * settled last, because both read the finished rects. Each step writes into the result that the
 * next one reads, so the steps cannot be reordered.
 */
#include "render/stage/geometry/StageFrameGeometry.h"

#include "render/stage/geometry/SelfieSpots.h"
#include "render/stage/geometry/StageLayoutSolver.h"
#include "render/stage/geometry/StageWalls.h"

#include <numbers>

namespace glyphory::stage {

StageStyleConstants styleConstants(StageStyle style)
{
    switch (style) {
    case StageStyle::flat:
        return { 0.38, 0, 0, 0, 0 };
    case StageStyle::openBook:
        return { 0.38, -14, 18, 0, 0 };
    case StageStyle::dolly:
        return { 0.3, -16, 34, 80, -260 };
    }
    return {};
}

SelfiePlacement effectivePlacement(StageStyle style, SelfiePlacement p)
{
    if (style == StageStyle::dolly && !isSidePanel(p) && p != SelfiePlacement::floor)
        return SelfiePlacement::sidePanel;
    return p;
}

StageFrameGeometry stageFrameGeometry(const StageFrameInput& in)
{
    const double W = in.width, H = in.height;
    const bool portrait = H > W;
    const PaneLayout& layout = in.layout;
    const StageStyleConstants style = styleConstants(in.style);

    StageFrameGeometry out;
    // The comparison is false for NaN, which therefore ends as 0 and not as a NaN in every later
    // coordinate.
    const double d = in.depth > 0 ? std::min(in.depth, 1.0) : 0;
    out.depth = d;
    out.placement = effectivePlacement(in.style, in.placement);
    out.sidePanel = isSidePanel(out.placement);
    const double hidden = layout.notesHiddenProgress;

    // The solver sees the notes shown; a side panel takes the notes pane as it is.
    PaneLayout solverInput = layout;
    solverInput.notesHiddenProgress = 0;
    if (out.sidePanel) {
        solverInput.notePageAspect.reset();
        solverInput.notesOnly = false;
    }
    out.solver = stageLayout(solverInput, in.notesContent && !out.sidePanel, W, H, d);

    // The style's turns replace the solver's, with an 11-second idle sway of 0.8 degrees.
    const double sway = std::sin(2 * std::numbers::pi * in.t / 11) * 0.8 * d;
    out.solver.photoWall.yawDeg = d * style.photoYaw + sway;
    // The projection falls back to the pitch when the yaw is exactly 0, as in the flat style at t
    // = 0. A pitch left over from the portrait solver would tilt the wall at that moment.
    out.solver.photoWall.pitchDeg = 0;
    out.solver.photoWall.z = d * style.photoZ;
    out.solver.notesWall.yawDeg = d * style.notesYaw + sway;
    out.solver.notesWall.pitchDeg = 0;
    out.solver.notesWall.z = d * style.notesZ;

    out.notesShown = hidden < 1 && !layout.notesOnly;
    if (out.placement == SelfiePlacement::sidePanelFull)
        out.sidePanelAmount = 1;
    else if (out.placement == SelfiePlacement::sidePanel)
        out.sidePanelAmount = std::max(hidden, layout.notesOnly ? 1.0 : 0.0);
    // A side panel never expands the card, since its own amount already covers hidden notes and
    // the notes-only state.
    out.expandAmount
        = out.sidePanel ? 0 : std::max(hidden, layout.notesOnly && !in.photoViewport ? 1.0 : 0.0);

    out.placed = placeWalls(out.solver, out.notesShown, out.sidePanel, layout.pageRect, W, H,
        out.sidePanelAmount, out.expandAmount, style.sheetFactor);

    // The card shows what is visible of the picture, else all of it, else a 4:3 stand-in.
    if (in.photoVisible)
        out.contentRect = *in.photoVisible;
    else if (in.photoFull)
        out.contentRect = *in.photoFull;
    else if (layout.photoRect)
        out.contentRect = *layout.photoRect;
    else {
        const QRectF focus = layout.notesOnly ? layout.pageRect : layout.photoPane;
        // A 1000 x 600 pane leaves 920 x 520, which holds a 4:3 rect of about 693 x 520. A pane of
        // 80 points or less on either side leaves nothing and gives the empty rect.
        const QRectF inset(minX(focus) + 40, minY(focus) + 40, width(focus) - 80, height(focus) - 80);
        out.contentRect
            = inset.width() > 0 && inset.height() > 0 ? aspectFit(4.0 / 3.0, inset) : QRectF(0, 0, 0, 0);
    }
    out.card = cardLayout(
        out.placed, in.photoViewport, true, portrait, out.contentRect, 0, out.expandAmount, W, H);

    if (!portrait) {
        const WallPlacement wall = sheetWall(out.card, out.solver, W, H, style.sheetFactor);
        StageLayout& f = out.placed;
        const QRectF& r = wall.rect;
        if (out.sidePanel) {
            // The camera starts at 16:9, or the panel's height if that is less, and grows to the
            // full height with the panel amount. In a 480 x 900 panel it is 270 high at amount 0
            // and 585 at 0.5, where the sheet begins 24 points lower and keeps 291.
            double camera = std::min(width(r) * 9 / 16, height(r));
            camera += (height(r) - camera) * out.sidePanelAmount;
            f.webcamRect = QRectF(minX(r), minY(r), width(r), camera);
            f.webcamWall = wall;
            f.notesWall = wall;
            f.sheetRect = out.sidePanelAmount < 1 && out.notesShown
                ? QRectF(minX(r), minY(r) + camera + 24, width(r), std::max(height(r) - camera - 24, 0.0))
                : QRectF(0, 0, 0, 0);
        } else if (out.notesShown) {
            f.notesWall = wall;
            f.sheetRect = r;
        }
        // The sheet rect may just have been replaced, so its scale is worked out again from the
        // final height.
        f.sheetScale = height(f.sheetRect) / std::max(height(layout.pageRect), 1.0);
    }

    const QRectF& page = layout.pageRect;
    const bool pageOnCanvas = width(page) > 1 && height(page) > 1 && page.intersects(QRectF(0, 0, W, H));
    // Read after the landscape step, which empties the sheet rect once the camera fills the panel.
    out.sheetShown = out.placement != SelfiePlacement::sidePanelFull && hidden < 1 && pageOnCanvas
        && (out.placement != SelfiePlacement::sidePanel || width(out.placed.sheetRect) > 0);

    if (in.selfieAspect && out.placement == SelfiePlacement::floor)
        out.floorSelfie = floorSelfieRect(in.selfieAspect, out.placed, portrait,
            hidden >= 1 || layout.notesOnly, W, H, 1, in.selfieSizeFactor);

    if (in.selfieAspect) {
        if (out.sidePanel)
            out.selfieRect = out.placed.webcamRect;
        else if (out.floorSelfie)
            out.selfieRect = out.floorSelfie;
        else
            out.selfieRect = wallSelfieRect(
                in.selfieAspect, out.card, portrait, out.placement, W, H, 1, in.selfieSizeFactor);
        if (in.style == StageStyle::openBook && out.placement == SelfiePlacement::midRight
            && out.selfieRect) {
            // Overlapping the card's lower right corner.
            const QRectF B = projectedBounds(out.card.cardRect, out.card.photoWall, 0, W, H);
            QRectF& s = *out.selfieRect;
            // Only the position changes. For a card ending at (1000, 800) and a 200 x 200 selfie,
            // the top left corner becomes (924, 640), so the selfie reaches 124 points past the
            // right edge and 40 below the bottom.
            s.moveTo(maxX(B) + 24 - 0.5 * s.width(), maxY(B) - 0.8 * s.height());
        }
    }
    return out;
}

} // namespace glyphory::stage
