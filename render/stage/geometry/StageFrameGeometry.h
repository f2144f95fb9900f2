#pragma once
// The geometry the stage pose sets up for one frame before it touches a layer: the style's wall
// turns with the idle sway written into the solver's layout, the wall placement (card area,
// side panel, camera), the card for the frame's content rect, the landscape sheet beside the
// posed card, and the selfie's rect for the placement. Pure and allocation-free, once per frame.
// The stage swipe's pair of card layouts is the pose's own, made from the same operations.

#include "core/lesson/LookSettings.h"
#include "render/scene/RenderLayers.h"
#include "render/stage/geometry/StageGeometry.h"

namespace glyphory::stage {

// What sets one stage style apart.
struct StageStyleConstants {
    double sheetFactor = 0.38; // the share of the width the side panel takes
    double photoYaw = 0; // degrees at full depth
    double notesYaw = 0;
    double photoZ = 0; // points at full depth
    double notesZ = 0;
};
StageStyleConstants styleConstants(StageStyle style);

// The dolly style puts every wall placement in the side panel.
SelfiePlacement effectivePlacement(StageStyle style, SelfiePlacement placement);

struct StageFrameInput {
    PaneLayout layout;
    bool notesContent = false; // the note page shows ink, or has a paper plate
    StageStyle style = StageStyle::openBook;
    SelfiePlacement placement = SelfiePlacement::edgeBottomLeft;
    std::optional<PhotoViewport> photoViewport;
    std::optional<QRectF> photoVisible;
    std::optional<QRectF> photoFull;
    std::optional<double> selfieAspect; // present with a selfie picture
    double selfieSizeFactor = 1;
    double width = 0, height = 0; // canvas points
    double depth = 1; // clamped to 0…1 (NaN is 0)
    double t = 0; // lesson seconds, for the idle sway
};

struct StageFrameGeometry {
    double depth = 0; // the clamped depth
    SelfiePlacement placement = SelfiePlacement::edgeBottomLeft;
    bool sidePanel = false;
    bool notesShown = false; // what the wall placement lays the sheet out for
    // Whether the pose shows the sheet: never beside a full camera panel; otherwise while the
    // notes are not fully hidden and the page lies on the canvas (beside a camera panel, only
    // when the sheet kept some width).
    bool sheetShown = false;
    double sidePanelAmount = 0;
    double expandAmount = 0;
    StageLayout solver; // the solver's layout with the style's turns
    StageLayout placed; // after the wall placement and the landscape sheet wall
    StageLayout card; // the card for the frame's content rect
    QRectF contentRect;
    std::optional<QRectF> floorSelfie;
    std::optional<QRectF> selfieRect;
};

StageFrameGeometry stageFrameGeometry(const StageFrameInput& in);

} // namespace glyphory::stage
