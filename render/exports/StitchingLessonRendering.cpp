/*
 * Forwards trim and join unchanged to the movie functions, keeping no state and letting their
 * errors reach the caller.
 */
#include "render/exports/StitchingLessonRendering.h"

#include "render/video/MovieStitch.h"

namespace glyphory {

void StitchingLessonRendering::trim(const std::filesystem::path& movie, double seconds)
{
    trimMovie(movie, seconds);
}

void StitchingLessonRendering::stitch(
    const std::vector<std::filesystem::path>& parts, const std::filesystem::path& destination)
{
    stitchMovies(parts, destination);
}

} // namespace glyphory
