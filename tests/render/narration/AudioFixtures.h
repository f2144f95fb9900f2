#pragma once
// Audio made and read by the narration tests: small files written with libsndfile, speech-like
// narration made with espeak-ng and ffmpeg, and the independent meter (libebur128).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace glyphory::test {

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    std::int64_t frames() const { return channels ? std::int64_t(samples.size()) / channels : 0; }
    float peak() const;
};

// Writes a 16-bit WAV; `sample(frame, channel)` gives each sample.
void writeWav(const std::filesystem::path& path, int rate, int channels, std::int64_t frames,
    const std::function<float(std::int64_t, int)>& sample);
Audio readAudio(const std::filesystem::path& path);

struct Loudness {
    double integrated = 0; // LUFS
    double samplePeakDb = 0;
    double truePeakDb = 0;
};
Loudness measure(const Audio& audio);

// Narration-like speech (espeak-ng) at `rate` and `channels`, scaled by `volumeDb`, over pink
// noise, with three clicks up to full scale. Throws when a tool fails.
void makeSpeech(const std::filesystem::path& path, int rate, int channels, double volumeDb);

} // namespace glyphory::test
