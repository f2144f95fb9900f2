/*
 * Wraps a flat renderer in a copyable function that turns frame state into layers; its copies
 * share one renderer through a shared_ptr, and a frame without layers becomes an Error.
 */
#include "tools/glyphoryctl/StillLayers.h"

#include "core/support/Error.h"
#include "render/flat/FlatRenderer.h"

#include <memory>

namespace glyphory::ctl {

StillLayerSource stillLayerSource()
{
    auto renderer = std::make_shared<FlatRenderer>();
    return [renderer](const FrameState& state, const RenderCanvas& canvas) {
        std::optional<RenderLayers> layers = renderer->layers(state, canvas);
        if (!layers)
            throw Error(
                "The frame's layers could not be drawn: the picture is too large or memory is short.");
        return std::move(*layers);
    };
}

} // namespace glyphory::ctl
