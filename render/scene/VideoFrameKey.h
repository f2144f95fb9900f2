#pragma once
// Which decoded frame of which video source a frame shows; equal keys mean the same picture,
// so raster caches key on it.

#include "core/support/Uuid.h"
#include "render/scene/ValueHash.h"

#include <cstdint>

namespace glyphory {

struct VideoFrameKey {
    Uuid sourceID;
    std::int64_t frame = 0; // index of the frame at the movie's frame rate
    bool operator==(const VideoFrameKey&) const = default;
};

} // namespace glyphory

template<> struct std::hash<glyphory::VideoFrameKey> {
    std::size_t operator()(const glyphory::VideoFrameKey& v) const noexcept
    {
        return glyphory::valuehash::of(v.sourceID, v.frame);
    }
};
