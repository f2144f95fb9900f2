#pragma once
// The stage pose: for one frame's RenderLayers it sets the contents, geometry, 3-D transform,
// opacity and visibility of every layer of the stage rig, so that drawing the rig gives the
// finished picture in the flat, open-book or dolly look. The three looks differ by a table of
// five constants and the dolly's rule on the selfie placement; everything else is shared.
//
// The pose keeps no state between frames: it writes only the rig's layers and the
// compositor's StageEffects memos, on the thread that renders with that compositor. While the environment
// variable GLYPHORY_DEBUG_GEOMETRY is set (read once per process) it writes two lines of
// geometry per frame to standard error; with GLYPHORY_PROFILE=1 it adds its laps to the
// render profile.

#include "render/scene/SelfieCropRect.h"
#include "render/stage/DepthCompositor.h"

#include <functional>
#include <string>
#include <string_view>

namespace glyphory {

// Receives each geometry line, line feed included.
using GeometryLineSink = std::function<void(std::string_view line)>;

// Whether GLYPHORY_DEBUG_GEOMETRY is set, decided once per process.
bool debugGeometryEnabled();

// The pose every render path gives its compositor: geometry lines go to standard error while
// the switch is on.
DepthCompositor::Pose stagePose();
// The same pose writing its geometry lines to `lines` (always, whatever the switch says);
// an empty sink writes none.
DepthCompositor::Pose stagePose(GeometryLineSink lines);

// Poses `rig` for one frame. `depth` is clamped to 0…1 (NaN is 0); callers pass 1.
void poseStage(StageEffects& effects, StageRig& rig, const RenderLayers& layers, const RenderCanvas& canvas,
    double depth, const GeometryLineSink& lines);

// A double in its shortest round-trip form with at least one fractional digit ("12.0", "0.25").
std::string geometryNumber(double v);

} // namespace glyphory
