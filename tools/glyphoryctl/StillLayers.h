#pragma once
// Where glyphoryctl's still and contact-sheet turn a lesson's visible state into the layers the
// stage compositor draws. stillLayerSource() is the one place that chooses how; today it gives
// basicStillLayers, which draws the shown picture and a plain notes page only (no pen ink,
// stroke planes, magnifier or media window).

#include "render/scene/FrameState.h"
#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderLayers.h"

#include <functional>

namespace glyphory::ctl {

using StillLayerSource = std::function<RenderLayers(const FrameState&, const RenderCanvas&)>;

StillLayerSource stillLayerSource();

// The picture shown in the frame drawn into its place on a canvas-sized base, and the note page
// as plain paper (its plate and the flat notes pane); ink layers are left empty.
RenderLayers basicStillLayers(const FrameState& state, const RenderCanvas& canvas);

} // namespace glyphory::ctl
