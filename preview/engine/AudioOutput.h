#pragma once
// Where the mixer's sound goes: a sound-server stream (SinkAudioOutput) or a virtual device
// that renders on demand or on a timer (VirtualAudioOutput). An output pulls blocks from the
// mixer on its own thread and tells the mixer its latency, so players can report the time
// being heard rather than the time being mixed.
//
// Threads: made, started and stopped on the main thread.

#include "preview/engine/PlaybackMixer.h"

#include <QString>

#include <functional>
#include <memory>

namespace glyphory::preview {

class PreviewClock;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Begins pulling from the mixer; false when the device could not be opened.
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Frames between the mixer and the ear.
    virtual std::int64_t latencyFrames() const = 0;
    virtual QString name() const = 0;
};

// The sound server's default output when there is one; otherwise a virtual output on `clock`,
// so the playhead still moves. `log` gets one line saying which was chosen when it falls back.
std::unique_ptr<AudioOutput> makeAudioOutput(
    PlaybackMixer& mixer, PreviewClock& clock, const std::function<void(const QString&)>& log);

} // namespace glyphory::preview
