#pragma once
// Whether a lesson's media plays: every narration file, source video and webcam video its
// project names must open as media with a stream of the right kind, a positive finite
// duration, an index that lies inside the file and a first packet that decodes — so a file
// cut off part way (the usual harm of an interrupted upload) is caught. Also the path check of
// every media path a project names.
//
// Any thread may call; nothing is cached between calls. Files are opened by libavformat with
// the file protocol alone and a whitelist of the containers lessons use.

#include "core/lesson/Project.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace glyphory {

struct LessonMediaValidation {
    LessonMediaValidation() = delete;

    // The containers lesson media may come in (movies, narration).
    static constexpr const char* formatWhitelist = "mov,mp4,m4a,caf,wav,w64,aiff,mp3";

    struct Failure {
        std::string path; // as the project names it
        std::string reason; // "Audio is incomplete — resending", "Unsafe media path.", …
        bool operator==(const Failure&) const = default;
    };

    // The first media file (ascending path order) that is unsafe or does not play, or none.
    // Throws the project's load error unchanged. `replacements` maps a bundle-relative path to
    // the file that stands for it (a resent file waiting beside the bundle).
    static std::optional<Failure> validate(const std::filesystem::path& bundle,
        const std::map<std::string, std::filesystem::path>& replacements = {});
    // The same for a project already loaded.
    static std::optional<Failure> validate(const Project& project, const std::filesystem::path& bundle,
        const std::map<std::string, std::filesystem::path>& replacements = {});

    // Whether one file plays as video (else audio) by the rule above.
    static bool plays(const std::filesystem::path& file, bool video);
};

// Every media path the project names (sources and their image backgrounds, narration, the
// webcam video, the notes background image) passes the safe-path rule; a canvas source with an
// empty path is fine.
bool projectMediaPathsAreSafe(const Project& project);

} // namespace glyphory
