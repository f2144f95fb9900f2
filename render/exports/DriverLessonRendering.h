#pragma once
// The desktop-side exports' renderer: the lesson render driver for the render and the lesson's
// timing, the movie finishing operations (StitchingLessonRendering) for trim and join. Exports
// always render landscape in the lesson's own look.
//
// Threads: any, one call at a time per piece of work; every call blocks (the export's worker).

#include "render/driver/LessonRenderer.h"
#include "render/exports/StitchingLessonRendering.h"

namespace glyphory {

class DriverLessonRendering final : public StitchingLessonRendering {
public:
    // `parts` are handed to every render (the drawing and selfie seams); their cancel token and
    // stop flag are the request's own and are replaced.
    explicit DriverLessonRendering(RenderParts parts = {});

    LessonTiming timing(const std::filesystem::path& bundle, int outputHeight) override;
    // A set `cancel` ends the render like a pause: the frames stop, the movie is finished with
    // those written and the result is `cancelled` when the range was not reached.
    LessonRenderResult render(const LessonRenderRequest& request, const std::function<void(double)>& progress,
        std::stop_token stop) override;

private:
    RenderParts m_parts;
};

} // namespace glyphory
