#pragma once
// One picture from a camera, as a plain value: the pixels (shared, never changed after
// creation), their layout, and the session-clock time it was taken.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace glyphory {

struct CameraFrame {
    enum class Format { yuv420p, nv12, yuyv, bgra };

    int width = 0;
    int height = 0;
    Format format = Format::yuv420p;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
    std::array<int, 3> offsets {}; // where each plane starts in `pixels`
    std::array<int, 3> strides {}; // bytes per row of each plane
    double time = 0; // session-clock seconds
};

} // namespace glyphory
