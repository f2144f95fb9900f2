#pragma once
// The output frame's size in points, its frame rate and the pixels per point. The pixel sizes
// are what every buffer and raster of a render is sized from.

#include "core/lesson/RenderTarget.h"
#include "core/support/Error.h"
#include "render/scene/ValueHash.h"

#include <cstdint>

namespace glyphory {

// A canvas whose pixel size is out of range (non-finite, or beyond what a frame may hold).
class CanvasSizeError : public Error {
public:
    using Error::Error;
};

struct RenderCanvas {
    // A frame side larger than this many pixels is refused rather than allocated.
    static constexpr std::int64_t maxPixelSide = 32768;
    // A lesson's canvas in points: wide, or upright (tall looks and portrait lessons).
    static constexpr std::int64_t lessonLongSide = 1920;
    static constexpr std::int64_t lessonShortSide = 1080;

    std::int64_t width = 0; // points
    std::int64_t height = 0; // points
    std::int64_t fps = 30;
    double scale = 1; // pixels per point

    // max(2, 2 × round(side × scale / 2)), halves away from zero: always even and at least 2.
    // Throws CanvasSizeError when the scale is not finite or the side would exceed maxPixelSide.
    std::int64_t pixelWidth() const;
    std::int64_t pixelHeight() const;
    SizeF size() const { return { double(width), double(height) }; }

    bool operator==(const RenderCanvas&) const = default;
};

} // namespace glyphory

template<> struct std::hash<glyphory::RenderCanvas> {
    std::size_t operator()(const glyphory::RenderCanvas& v) const noexcept
    {
        return glyphory::valuehash::of(v.width, v.height, v.fps, v.scale);
    }
};
