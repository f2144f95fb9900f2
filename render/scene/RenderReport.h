#pragma once
// What a finished render answers: where its files are and how it went.

#include <cstdint>
#include <filesystem>

namespace glyphory {

struct RenderReport {
    std::filesystem::path outDir;
    std::int64_t frames = 0;
    double durationS = 0; // length of the rendered lesson scene
    double seconds = 0; // wall-clock time of the render
    std::int64_t reusedFrames = 0; // composites reused from an identical earlier frame
    // The render was cancelled: `frames` is short of the range and no movie was left behind.
    bool cancelled = false;
    bool operator==(const RenderReport&) const = default;
};

} // namespace glyphory
