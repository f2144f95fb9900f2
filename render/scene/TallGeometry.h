#pragma once
// The geometry of a tall 9:16 frame: its layout and style, the content card, the camera box
// (absent without a selfie video) and the corner radius, all in canvas points, y down.

#include "core/lesson/LookSettings.h"
#include "render/scene/PaneLayout.h"

#include <optional>

namespace glyphory {

struct TallGeometry {
    TallLayout layout = TallLayout::camTop;
    TallStyle style = TallStyle::flat;
    QRectF content;
    std::optional<QRectF> cam;
    double corner = 0;

    bool operator==(const TallGeometry& o) const
    {
        return layout == o.layout && style == o.style && sameRect(content, o.content) && sameRect(cam, o.cam)
            && corner == o.corner;
    }
};

} // namespace glyphory
