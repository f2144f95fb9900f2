#pragma once
// The magnifier lens of a frame drawn into a painter in canvas points, y downward: a soft drop
// shadow, the photo and its ink magnified, the glass (LoupeGlass) and a thin white outline, all
// inside the photo pane. The lens bitmap is at most 4096 pixels a side, drawn at a lower pixel
// density when the lens is larger than that at the painter's scale.
//
// Any thread, a painter per thread; the ink compositor and the glass are safe to share.

#include "render/flat/FlatDrawing.h"
#include "render/flat/LoupeGlass.h"
#include "render/scene/FrameState.h"

#include <QPainter>

namespace glyphory::flat {

struct LoupeTarget {
    InkTarget ink; // the photo ink's compositor, canonical flag and pixels per point
    LoupeGlass& glass;
};

// The lens of the frame's magnifier sample; nothing when it shows no lens (lensOf).
void drawLoupe(const FrameState& frame, QPainter& painter, const LoupeTarget& target);

// The lens averaged over the frame's magnifier motion samples when it has more than one
// (each drawn once and added at 1/n), else drawn straight.
void drawMagnifier(const FrameState& frame, QPainter& painter, const LoupeTarget& target);

// The largest lens bitmap side in pixels.
constexpr int maxLensSide = 4096;

} // namespace glyphory::flat
