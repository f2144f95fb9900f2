#pragma once
// What recovery and the session's sources need to know of a media file before they use it.
// Opened as a plain file through FFmpeg; a file that cannot be opened gives none.
//
// Any thread; blocks on the file.

#include <filesystem>
#include <optional>

namespace glyphory {

struct MediaProbe {
    int videoTracks = 0; // video streams, not counting attached pictures (cover art)
    std::optional<double> duration; // seconds, finite and not negative, when the file states one
};
std::optional<MediaProbe> probeMediaFile(const std::filesystem::path& file);

} // namespace glyphory
