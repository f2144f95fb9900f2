/*
 * Adapts export requests to the lesson render driver. Timing comes from building the scene alone,
 * without rendering; a render translates the request into options, runs the driver on this thread
 * and reports whether it ended early.
 */
#include "render/exports/DriverLessonRendering.h"

#include "render/scene/LessonScene.h"

namespace glyphory {

DriverLessonRendering::DriverLessonRendering(RenderParts parts)
    : m_parts(std::move(parts))
{ }

LessonTiming DriverLessonRendering::timing(const std::filesystem::path& bundle, int outputHeight)
{
    LessonSceneOptions options;
    options.bundleURL = bundle;
    options.outputHeight = outputHeight;
    options.orientation = RenderOptions::Orientation::landscape;
    const LessonScene scene(options);
    const std::int64_t fps = scene.canvas().fps;
    return { int(fps), LessonRenderer::frameTotal(scene.duration(), fps) };
}

LessonRenderResult DriverLessonRendering::render(
    const LessonRenderRequest& request, const std::function<void(double)>& progress, std::stop_token stop)
{
    // A pause before the first frame writes nothing (the driver always writes one frame).
    if (stop.stop_requested())
        return { request.outDir, 0, true };
    RenderOptions options = RenderOptions::make(request.outDir);
    options.outputHeight = request.outputHeight;
    options.orientation = RenderOptions::Orientation::landscape;
    options.fast = request.fast;
    options.removePenTaps = request.removePenTaps;
    options.sharpen = request.sharpen;
    options.startFrame = request.startFrame;

    // A copy, so one request's stop token and callback do not stay in the parts used for the next.
    RenderParts parts = m_parts;
    parts.cancel = {};
    parts.stopAdding = stop;
    std::int64_t range = 0;
    // Captures range by reference, so it must not be called after this method returns. The
    // callback given at construction is still told.
    parts.framesToWrite = [&range, told = m_parts.framesToWrite](std::int64_t n) {
        range = n;
        if (told)
            told(n);
    };
    const RenderReport report = LessonRenderer::render(request.bundle, options, progress, parts);
    // With a range of 300, stopping after 120 frames counts as cancelled; a stop that comes once
    // all 300 are written does not by itself.
    return { report.outDir, report.frames, report.cancelled || report.frames < range };
}

} // namespace glyphory
