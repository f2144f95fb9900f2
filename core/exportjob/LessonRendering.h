#pragma once
// What the segmented render job needs of the renderer, so both export homes in core can run
// renders without including render/. render/exports/ gives the implementation over the lesson
// render driver and the movie join and trim; tests hand in a fake.
//
// Every call blocks and may run on any thread; the export runs them on a worker thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

namespace glyphory {

struct LessonRenderRequest {
    std::filesystem::path bundle;
    std::filesystem::path outDir; // the render writes outDir / "lesson.mp4" (made with its folders)
    int outputHeight = 1080;
    bool fast = false;
    bool removePenTaps = true;
    bool sharpen = false;
    long long startFrame = 0; // render from this frame to the lesson's end
};

struct LessonRenderResult {
    std::filesystem::path outDir;
    long long frames = 0; // frames written into outDir / "lesson.mp4"
    bool cancelled = false; // the render stopped early because `cancel` was set
};

struct LessonTiming {
    int fps = 30;
    long long frames = 0; // ceil(fps × duration)
};

class LessonRendering {
public:
    virtual ~LessonRendering() = default;
    // The lesson's frame rate and frame count at this height (landscape, the lesson's own look).
    virtual LessonTiming timing(const std::filesystem::path& bundle, int outputHeight) = 0;
    // Renders the request's range. `progress` gets the fraction (0…1) of that range, from any
    // thread. Once `stop` is asked the render stops adding frames, finishes the movie with what
    // it has and returns with `cancelled` set (frames 0 when none were written).
    // Other failures throw an Error with the renderer's sentence.
    virtual LessonRenderResult render(
        const LessonRenderRequest& request, const std::function<void(double)>& progress, std::stop_token stop)
        = 0;
    // Keeps the movie's first `seconds`, in place.
    virtual void trim(const std::filesystem::path& movie, double seconds) = 0;
    // Joins `parts` in order into `destination`.
    virtual void stitch(
        const std::vector<std::filesystem::path>& parts, const std::filesystem::path& destination)
        = 0;
};

} // namespace glyphory
