#pragma once
// The render cache of iPad requests: one video per output height and look key in the lesson
// export folder ("<height>-<look key>.mp4"), reused by every later request for the same video.
//
// The name alone does not say the lesson is unchanged: the look key covers the request, not
// what the desktop may have changed in the lesson since. So beside each cached video lies
// "<video name>.fingerprint", the SHA-256 (lower-case hex) of the lesson's project document
// after the request's look was written — the title left out, since it does not show in the
// video — and of the render look's version. A cache is served only when that file matches;
// a cache without one (an older one, or one a crash cut off) is rendered again.
//
// Blocking file work: off the main thread. No state.

#include "core/wire/MacExportPayloads.h"

#include <filesystem>
#include <string>

namespace glyphory {

// lessonExportFolder / "<outputHeight>-<RenderLook::key>.mp4" (the requested height, as asked).
std::filesystem::path renderCachePath(
    const std::filesystem::path& lessonExportFolder, const MacExportRequestPayload& request);

// "<cache>.fingerprint" beside the cached video.
std::filesystem::path renderFingerprintPath(const std::filesystem::path& cache);

// The fingerprint of the lesson as it is now; throws the project read's error.
std::string renderFingerprint(const std::filesystem::path& bundle);

// Whether `cache` is a non-empty file whose fingerprint file holds exactly `fingerprint`.
bool renderCacheUsable(const std::filesystem::path& cache, const std::string& fingerprint);

// Makes `joinedMovie` the cache: the old fingerprint goes first, the movie takes the cache's
// name (replacing an older one), then the fingerprint is written atomically — so whatever a
// crash interrupts, no video is ever paired with a fingerprint that is not its own. Throws
// FileError.
void keepRenderCache(const std::filesystem::path& joinedMovie, const std::filesystem::path& cache,
    const std::string& fingerprint);

} // namespace glyphory
