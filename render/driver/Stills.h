#pragma once
// Single PNG pictures of a lesson at requested times, drawn the way the movie's frames are
// (the same LessonDrawing and tall composer), into "stills" under the render's output folder as
// "frame-<seconds with two decimals>.png", the time snapped to the frame grid.
//
// Runs on the calling thread. Each file is written atomically (a finished picture or none);
// the first failure ends the call and the files written before it stay.

#include "render/driver/LessonComposer.h"
#include "render/pipeline/SelfieFeed.h"
#include "render/scene/LessonSceneProtocol.h"
#include "render/scene/RenderOptions.h"

#include <filesystem>
#include <string>

namespace glyphory {

struct Stills {
    // "frame-%.2f.png" of the snapped time.
    static std::string fileName(double seconds);
    // The time on the frame grid: round(t × fps) ÷ fps. Throws RenderError::failed
    // "stage compositor failed at <t> s" for a time that has no frame (not finite, or beyond
    // what a frame index holds).
    static double snapped(double t, std::int64_t fps);
    // The time in its shortest decimal form ("2.5", "0.1", "3.0").
    static std::string shortest(double seconds);

    // Writes every still of `options.stillsAt` (nothing, not even the folder, when empty).
    // `selfie` may be null. Every requested time is checked before anything is drawn.
    static void write(const LessonSceneProtocol& scene, SelfieFrames* selfie, const RenderOptions& options,
        const LessonDrawingFactory& drawing);
};

} // namespace glyphory
