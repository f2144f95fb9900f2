#pragma once
// Renders an AudioTimeline to interleaved float PCM, front to back. Each clip's file is opened
// when the mix reaches the clip and closed after it, so memory stays bounded whatever the
// lesson's length; a clip whose rate is not 1 is time-stretched with the pitch kept
// (libavfilter's atempo). A clip whose file runs out early plays silence for the rest.
//
// One thread at a time; the mixer owns every decoder it opens. Errors opening or decoding a
// clip's file are thrown as ffmpeg::MediaError from read().

#include "render/media/AudioTimeline.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace glyphory::media {

struct AudioFormat {
    int sampleRate = 48000;
    int channels = 2; // 1 or 2
};

// Whole sample frames in `seconds` at `rate`, rounded half away from zero and saturated to
// 0…2^53, so a time from outside can neither wrap nor size an absurd loop.
std::int64_t framesIn(double seconds, int rate);

class AudioMixer {
public:
    // Reads from `startFrame` on (clamped to the timeline), so a player can begin anywhere.
    explicit AudioMixer(const AudioTimeline& timeline, AudioFormat format = {}, std::int64_t startFrame = 0);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    const AudioFormat& format() const { return m_format; }
    std::int64_t totalFrames() const { return m_total; }
    std::int64_t position() const { return m_position; }

    // Writes up to `frames` frames (frames × channels floats) and answers how many; fewer only
    // at the end of the timeline.
    std::int64_t read(float* out, std::int64_t frames);

    class ClipReader;

private:
    struct Placed {
        AudioClip clip;
        float volume;
        std::int64_t first; // timeline frames [first, end)
        std::int64_t end;
    };
    AudioFormat m_format;
    std::vector<Placed> m_clips; // by first frame
    std::size_t m_nextClip = 0;
    std::vector<std::pair<const Placed*, std::unique_ptr<ClipReader>>> m_open;
    std::int64_t m_total = 0;
    std::int64_t m_position = 0;
    std::vector<float> m_scratch;
};

// Mixes the whole timeline into a 16-bit WAV file, replacing `target` atomically (an
// AtomicOutputFile; what an interrupted earlier write left in its folder is removed first).
// Throws FileError or MediaError; a failure leaves no partial file.
void writeMixToWav(
    const AudioTimeline& timeline, const std::filesystem::path& target, AudioFormat format = {});

} // namespace glyphory::media
