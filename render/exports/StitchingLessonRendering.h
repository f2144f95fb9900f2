#pragma once
// The renderer side of desktop-side exports: trim and join through the movie finishing
// operations (video copied, narration rebuilt without gaps). The render itself and the lesson's
// timing come from the lesson render driver; a subclass supplies them.

#include "core/exportjob/LessonRendering.h"

namespace glyphory {

class StitchingLessonRendering : public LessonRendering {
public:
    void trim(const std::filesystem::path& movie, double seconds) override;
    void stitch(
        const std::vector<std::filesystem::path>& parts, const std::filesystem::path& destination) override;
};

} // namespace glyphory
