#pragma once
// Sound placed on a timeline: tracks of clips, each clip a stretch of one file's audio played
// from a given timeline time, at a rate (time-stretched, pitch kept) and for a given length.
// Timeline time 0 stands for the lesson time the caller chose (the scene's start). Built by
// the video-source sound and the narration readers, played by AudioMixer. Plain values.

#include <filesystem>
#include <vector>

namespace glyphory::media {

struct AudioClip {
    std::filesystem::path file; // already resolved inside its lesson bundle
    double at = 0; // timeline seconds where the clip's sound begins
    double sourceStart = 0; // seconds on the file's audio stream where reading begins
    double length = 0; // timeline seconds the clip lasts
    double rate = 1; // source seconds per timeline second: rate × length are read
    float gain = 1; // linear gain of this clip, on top of its track's volume
    bool operator==(const AudioClip&) const = default;
};

struct AudioTrack {
    std::vector<AudioClip> clips;
    float volume = 1; // linear gain of the whole track
    bool operator==(const AudioTrack&) const = default;
};

struct AudioTimeline {
    std::vector<AudioTrack> tracks;
    double duration = 0; // seconds; the mix is silent where no clip plays
    bool operator==(const AudioTimeline&) const = default;
};

} // namespace glyphory::media
