#pragma once
// Where glyphoryctl's still and contact-sheet turn a lesson's visible state into the layers the
// stage compositor draws: the flat renderer, as in the lesson's video.

#include "render/scene/FrameState.h"
#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderLayers.h"

#include <functional>

namespace glyphory::ctl {

using StillLayerSource = std::function<RenderLayers(const FrameState&, const RenderCanvas&)>;

// One flat renderer shared by the calls of the returned source (its caches carry over from one
// frame to the next, as a contact sheet draws one time in many looks). Throws Error when the
// layers cannot be made.
StillLayerSource stillLayerSource();

} // namespace glyphory::ctl
