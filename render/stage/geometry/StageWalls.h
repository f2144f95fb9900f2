#pragma once
// The wall placement and the layouts built on the solver's: the card area and side panel with
// the photo card fitted so that its posed picture fills the area, the notes sheet and the
// camera panel in the panel; the card for a content rect (zoomed viewport and stage swipe
// shift); the sheet beside the posed card. Pure functions, allocation-free, one call or more
// per stage frame.

#include "render/scene/RenderLayers.h"
#include "render/stage/geometry/StageGeometry.h"

namespace glyphory::stage {

// Which edge of what hangs on a wall is its hinge: the card turns about its right (or bottom)
// edge, the sheet and the camera about their left (or top) edge.
enum class Hinge { card, sheet };
enum class FitMode {
    uniform, // keeps the start rect's aspect; the projection touches the target in one dimension
    perAxis, // the projection covers the target exactly
};

// The hinge point of r for a wall turning about a vertical (or horizontal) line.
QPointF hingePoint(const QRectF& r, Hinge hinge, bool verticalAxis);

// The rect which, hinged on its `hinge` edge and posed on `wall` (its kind, turn and z) at local
// depth d, projects onto `target`: at most 64 rounds of rescaling and recentring from `start`.
QRectF wallFit(const WallPlacement& wall, Hinge hinge, double d, const QRectF& target, const QRectF& start,
    FitMode mode, double width, double height);

// Lays out the card area and the side panel (right of it in landscape, below it in portrait)
// for the solver's layout L. `sheetFactor`: the share of the width the panel takes.
StageLayout placeWalls(const StageLayout& L, bool notesShown, bool sidePanel, const QRectF& pageRect,
    double width, double height, double sidePanelAmount, double expandAmount, double sheetFactor);

// The card of the wall placement L resized for the content rect (or, with `applyViewport`, the
// zoomed viewport of `viewport`), fitted into the media slot and shifted sideways by `shift`.
StageLayout cardLayout(const StageLayout& L, const std::optional<PhotoViewport>& viewport, bool applyViewport,
    bool portrait, const QRectF& contentRect, double shift, double expandAmount, double width, double height);

// The notes wall 48 points right of A's posed card and as tall as it, with the hinge kind, turn
// and z of B's notes wall.
WallPlacement sheetWall(
    const StageLayout& A, const StageLayout& B, double width, double height, double sheetFactor);

} // namespace glyphory::stage
