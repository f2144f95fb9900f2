// pen-taps: clean a lesson's narration of pen taps, as a render does before normalising it.

#include "tools/glyphoryctl/Command.h"

#include "core/lesson/ProjectBundle.h"
#include "core/lesson/SafePath.h"
#include "render/media/MediaProbes.h"
#include "render/narration/WritingNoiseSuppressor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <variant>

namespace glyphory::ctl {
namespace {

int penTaps(const Args& args)
{
    const auto bundles = positional(args, { "--start", "--duration" });
    if (bundles.size() != 1)
        throw UsageError { "expected one lesson bundle" };
    const std::filesystem::path url = bundles.front();
    const ProjectBundle bundle(url);
    const LessonContents lesson = bundle.loadContents();
    const auto& segments = lesson.project.audioSegments;

    // The lesson's span as the scene sees it: from the first narration segment to the last
    // thing that happens (the recorded length, a stroke, the end of a narration file).
    double startT = 0;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (i == 0 || segments[i].startT < startT)
            startT = segments[i].startT;
    double end = lesson.project.duration;
    for (const Stroke& s : lesson.strokes)
        end = std::max(end, s.tEnd);
    std::vector<AudioSegment> present;
    for (const AudioSegment& s : segments) {
        if (!bundle.fileHasContent(s.path))
            continue;
        present.push_back(s);
        if (const auto file = resolveInside(url, s.path))
            end = std::max(end, s.startT + media::mediaDuration(*file, media::MediaType::audio));
    }
    const double spanStart = startT;
    if (const auto s = option(args, "--start"))
        startT = number(*s, "--start");
    double duration = std::max(0.0, end - startT);
    if (const auto d = option(args, "--duration"))
        duration = number(*d, "--duration");
    // A range that misses the lesson's sound would only hand the narration back untouched.
    const bool ranged = option(args, "--start") || option(args, "--duration");
    if (ranged && (startT < spanStart || startT >= end || duration <= 0 || startT + duration > end + 1e-6)) {
        char span[96];
        std::snprintf(span, sizeof span, "%.3f s to %.3f s", spanStart, end);
        throw UsageError { std::string("the range must lie within the lesson's narration, ") + span };
    }

    // Photo-pane strokes, then note-page strokes, each in drawing order: the renderer's list.
    std::vector<Stroke> photo, notes;
    for (const Stroke& s : lesson.strokes)
        (std::holds_alternative<PhotoPane>(s.pane) ? photo : notes).push_back(s);
    const auto byStart = [](const Stroke& a, const Stroke& b) { return a.tStart < b.tStart; };
    std::stable_sort(photo.begin(), photo.end(), byStart);
    std::stable_sort(notes.begin(), notes.end(), byStart);
    photo.insert(photo.end(), notes.begin(), notes.end());

    const auto result = WritingNoiseSuppressor::process(present, segments, url, photo, startT, duration);
    for (const AudioSegment& s : result)
        std::printf("%s\t%.6f\n", s.path.c_str(), s.startT);
    return 0;
}

GLYPHORY_CTL_COMMAND("pen-taps", "<bundle> [--start <lesson seconds>] [--duration <seconds>]",
    "Remove pen taps from a lesson's narration into tap-reduced/ and print the segments to play "
    "(path and start, one per line); on failure the plain narration, with a warning.",
    penTaps);

} // namespace
} // namespace glyphory::ctl
