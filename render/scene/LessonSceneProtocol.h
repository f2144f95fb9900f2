#pragma once
// What a job that shows or renders a lesson needs of its scene: the output canvas, where the
// lesson starts and how long it lasts, where its files are, and the visible state at a time.
// Implementations answer from any thread.

#include "core/lesson/Sources.h"
#include "render/scene/FrameState.h"
#include "render/scene/RenderCanvas.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class LessonSceneProtocol {
public:
    virtual ~LessonSceneProtocol() = default;

    virtual const RenderCanvas& canvas() const = 0;
    virtual double startT() const = 0; // lesson time of the first frame
    virtual double duration() const = 0; // seconds from startT to the end, never negative
    virtual const std::filesystem::path& bundleURL() const = 0;
    virtual const std::vector<AudioSegment>& audioSegments() const = 0;
    virtual const std::optional<std::string>& videoPath() const = 0; // bundle-relative camera video
    // The complete visible state at lesson time t, with video frames decoded on the calling
    // thread's own reader.
    virtual FrameState frame(double t) const = 0;
};

} // namespace glyphory
