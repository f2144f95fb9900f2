/*
 * Lays narration segments out as one soundtrack for a stretch of the lesson. make() finds each
 * segment's file, trims it to the requested window and passes the clips to laterWins(), which cuts
 * them so that no two overlap. Sound from the project's video sources is added after that. A
 * clip's `at` counts seconds from the start of the window, while `sourceStart` counts seconds into
 * its file.
 */
#include "render/driver/NarrationMix.h"

#include "core/lesson/SafePath.h"
#include "render/media/MediaProbes.h"
#include "render/media/VideoSourceAudio.h"
#include "render/video/RenderWarnings.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

std::optional<std::filesystem::path> NarrationMix::resolve(
    const NarrationSegment& segment, const std::filesystem::path& bundle)
{
    // Cache files must be given by absolute path and other files must resolve inside the bundle. A
    // relative cache path gets the same warning as a missing file.
    if (segment.origin == NarrationSegment::Origin::renderCache) {
        const std::filesystem::path p(segment.path);
        if (p.is_absolute())
            return p;
    } else if (auto inside = resolveInside(bundle, segment.path)) {
        return inside;
    }
    renderWarning("narration file missing: " + segment.path + " — exporting without it");
    return std::nullopt;
}

// List order decides priority, not time. With an old clip over 0 to 10 and a later one over 4 to
// 6, the old one is split into 0 to 4 and 6 to 10.
std::vector<media::AudioClip> NarrationMix::laterWins(const std::vector<media::AudioClip>& clips)
{
    std::vector<media::AudioClip> placed;
    for (const auto& clip : clips) {
        const double a = clip.at;
        const double b = clip.at + clip.length;
        std::vector<media::AudioClip> kept;
        for (const auto& old : placed) {
            const double c = old.at;
            const double d = old.at + old.length;
            // Clips that merely touch don't count as overlapping and stay whole.
            if (d <= a || c >= b) {
                kept.push_back(old);
                continue;
            }
            if (c < a) {
                media::AudioClip left = old;
                left.length = a - c;
                kept.push_back(left);
            }
            if (d > b) {
                media::AudioClip right = old;
                right.at = b;
                // Skips the covered part of the source, scaled by the playing rate: c = 0, b = 6,
                // rate 1.5 and a source start of 2 give 2 + 6 * 1.5 = 11.
                right.sourceStart = old.sourceStart + (b - c) * old.rate;
                right.length = d - b;
                kept.push_back(right);
            }
        }
        kept.push_back(clip);
        placed = std::move(kept);
    }
    std::stable_sort(placed.begin(), placed.end(), [](const auto& x, const auto& y) { return x.at < y.at; });
    return placed;
}

std::optional<media::AudioTimeline> NarrationMix::make(const std::vector<NarrationSegment>& segments,
    const std::filesystem::path& bundle, const Project& project, double start, double duration)
{
    if (!(duration > 0) || !std::isfinite(duration) || !std::isfinite(start))
        return std::nullopt;
    std::vector<media::AudioClip> clips;
    for (const auto& segment : segments) {
        const auto file = resolve(segment, bundle);
        if (!file || !std::isfinite(segment.startT))
            continue;
        const double length = media::mediaDuration(*file, media::MediaType::audio);
        if (!(length > 0))
            continue; // no sound in it
        // A segment at 8 s lasting 5 s, in a window starting at 10 s, has offset -2: it plays from
        // 2 s into its file at time 0, for at most 3 s.
        const double offset = segment.startT - start;
        const double skip = offset < 0 ? -offset : 0;
        const double at = offset < 0 ? 0 : offset;
        const double inserted = std::min(length - skip, duration - at);
        // Zero or less means the segment ends before the window or starts after it.
        if (!(inserted > 0))
            continue;
        clips.push_back(media::AudioClip { *file, at, skip, inserted, 1 });
    }
    media::AudioTimeline timeline;
    timeline.duration = duration;
    if (!clips.empty())
        timeline.tracks.push_back(media::AudioTrack { laterWins(clips), 1.0f });
    // Runs even without narration clips, so video sound alone can still make a timeline.
    media::addVideoSourceAudio(timeline, project, bundle, start, duration);
    if (timeline.tracks.empty())
        return std::nullopt;
    return timeline;
}

} // namespace glyphory
