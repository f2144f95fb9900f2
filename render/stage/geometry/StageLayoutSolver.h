#pragma once
// The stage layout solver: for one frame's pane layout and canvas, where the photo card and the
// notes sheet stand, how large they are, what part of the photo the card shows and how each
// wall turns. A pure function (no state, no failure, no allocation) run once per output frame
// by the stage pose and once per sample by the fit timeline.

#include "render/stage/geometry/StageGeometry.h"

#include <utility>

namespace glyphory::stage {

// Solves the layout on a W x H canvas (landscape when W >= H). `noteInk`: the sheet has content
// to show. `depth` scales the wall turns; callers pass 0…1. A note page aspect that is not a
// positive finite number counts as absent, so no size turns negative.
StageLayout stageLayout(const PaneLayout& layout, bool noteInk, double width, double height, double depth);

struct PortraitFit {
    double angle = 6; // degrees
    double scale = 1; // of the reference card
    bool operator==(const PortraitFit&) const = default;
};

// The largest pitch (18 down to 6 degrees) at which the portrait stack, scaled by at least
// 0.84 of the reference card, stays 8 points inside it once posed; `photo` is the photo already
// fitted into the photo pane.
PortraitFit portraitFit(
    bool noteInk, std::optional<double> pageAspect, double width, double height, const QRectF& photo);

} // namespace glyphory::stage
