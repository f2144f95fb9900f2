#pragma once
// The narration of one render laid out on the movie's clock: every processed narration file at
// its own lesson time, cut to the rendered window, plus the sound of the lesson's video sources,
// padded with silence to the window's length. The result is an AudioTimeline that the narration
// reader mixes and streams into the composite movie.
//
// Where two narration files overlap, the later one in the list wins for the overlapping span
// (the earlier one is cut there), so overlapping or out-of-order segments each play at their
// own times and never double up.
//
// Any thread; reads only the headers of the narration files.

#include "core/lesson/Project.h"
#include "render/media/AudioTimeline.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

// One narration file to play. A lesson segment names a file inside the bundle and must pass the
// safe-relative-path rule; a file the renderer made itself (a normalised copy in its cache) is
// marked so by its origin and named by an absolute path. Nothing is inferred from the text.
struct NarrationSegment {
    enum class Origin { lesson, renderCache };
    std::string path;
    double startT = 0; // lesson-clock seconds of the file's first sample
    Origin origin = Origin::lesson;
    bool operator==(const NarrationSegment&) const = default;

    static NarrationSegment fromLesson(const AudioSegment& s) { return { s.path, s.startT, Origin::lesson }; }
};

struct NarrationMix {
    // The file a segment names, or none (with the renderer's warning "narration file missing: …
    // — exporting without it") for a lesson path that fails the safe-relative-path rule or a
    // cache path that is not absolute.
    static std::optional<std::filesystem::path> resolve(
        const NarrationSegment& segment, const std::filesystem::path& bundle);

    // The timeline for the window [start, start + duration) of the lesson clock, or none when
    // there is nothing to hear (no segment placed and no video-source sound) or the window is
    // empty. Segment files without sound, or wholly outside the window, are skipped. Throws what
    // reading the video sources' sound throws.
    static std::optional<media::AudioTimeline> make(const std::vector<NarrationSegment>& segments,
        const std::filesystem::path& bundle, const Project& project, double start, double duration);

    // The clips of one track with the later-wins rule applied: `clips` in list order, each cut
    // where a later clip plays; the result is sorted by time and has no overlaps.
    static std::vector<media::AudioClip> laterWins(const std::vector<media::AudioClip>& clips);
};

} // namespace glyphory
