#pragma once
// The sound of a lesson's source videos, as the tablet played it: starting, pausing, seeking,
// changing speed and muting as the playback samples recorded. Each video source with sound
// becomes one track of the caller's AudioTimeline, at -3 dB, silent wherever its movie was
// paused, muted, not yet started, finished, or outside the lesson's span.
//
// Any thread; the timeline belongs to the caller for the call.

#include "core/lesson/Project.h"
#include "render/media/AudioTimeline.h"

#include <filesystem>

namespace glyphory::media {

// The gain of every video-source track: -3 dB.
constexpr float kVideoSourceVolume = 0.7079458f;

// Adds one track per video source that plays some sound between lesson times startT and
// startT + duration (timeline time 0 is startT), in the order of the project's sources, and
// answers how many it added. Nothing is added when the project's video sound is off or the
// span is empty. Throws ffmpeg::MediaError when a source's movie cannot be opened, including a
// path that is unsafe or leaves the bundle (such a file counts as missing); the tracks added
// before stay in the timeline.
int addVideoSourceAudio(AudioTimeline& timeline, const Project& project, const std::filesystem::path& bundle,
    double startT, double duration);

} // namespace glyphory::media
