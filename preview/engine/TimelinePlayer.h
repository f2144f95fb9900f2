#pragma once
// A player of sound placed on a timeline (the narration's clips, each with its gain), mixed
// sample-exactly from any seek. Its item is the whole timeline: duration is the timeline's.
//
// Threads: main thread only.

#include "preview/engine/MixerPlayer.h"

namespace glyphory::preview {

class TimelinePlayer final : public MixerPlayer {
    Q_OBJECT
public:
    // `mixer` and `clock` must outlive the player. Files that cannot be read fail the player at
    // its first seek (status failed, errorText says why).
    TimelinePlayer(
        PlaybackMixer& mixer, PreviewClock& clock, media::AudioTimeline timeline, QObject* parent = nullptr)
        : MixerPlayer(mixer, clock, std::move(timeline), parent)
    { }
};

} // namespace glyphory::preview
