#pragma once
// The geometry of a tall 9:16 frame: its layout and style, the content card, the camera box
// (absent without a selfie video) and the corner radius, all in canvas points, y down.

#include "core/lesson/LookSettings.h"
#include "render/scene/PaneLayout.h"

#include <array>
#include <cstdint>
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

namespace tall {

inline constexpr double flatMargin = 36;
inline constexpr double flatCorner = 28;
inline constexpr double bubbleMargin = 36;
inline constexpr std::array<SelfiePlacement, 6> placements { SelfiePlacement::edgeTopLeft,
    SelfiePlacement::edgeTopRight, SelfiePlacement::midLeft, SelfiePlacement::midRight,
    SelfiePlacement::edgeBottomLeft, SelfiePlacement::edgeBottomRight };

// The placement a tall frame really uses: one of `placements`, else edgeTopRight.
SelfiePlacement placement(SelfiePlacement wanted);

struct GeometryInputs {
    LessonAspect aspect = LessonAspect::wide;
    std::optional<TallLayout> layout; // absent: camTop
    std::optional<TallStyle> style; // absent: flat
    std::int64_t width = 0; // canvas points
    std::int64_t height = 0;
    bool hasCamera = false; // the lesson has a camera video
    double sizeScale = 1; // the selfie size's factor
    SelfiePlacement placement = SelfiePlacement::edgeTopRight;
};
// None when the aspect is not tall.
std::optional<TallGeometry> geometry(const GeometryInputs& in);
// The same geometry on another canvas, placement or size factor.
TallGeometry relaid(const TallGeometry& geometry, std::int64_t width, std::int64_t height,
    SelfiePlacement placement, double sizeScale);

} // namespace tall

} // namespace glyphory
