#pragma once
// Sound for the preview sound tests: tones and espeak-ng speech written at a chosen loudness
// (measured by libebur128, the independent meter), lessons made of such narration segments, and
// the RMS of a capture in short windows.

#include "core/lesson/ProjectBundle.h"
#include "tests/preview/PreviewLessons.h"
#include "tests/support/TestSupport.h"

#include <ebur128.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace glyphory::test {

struct Sound {
    int rate = 48000;
    int channels = 1;
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
};

inline double loudnessOf(const Sound& s)
{
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> state(
        ebur128_init(unsigned(s.channels), static_cast<unsigned long>(s.rate), EBUR128_MODE_I),
        [](ebur128_state* st) { ebur128_destroy(&st); });
    ebur128_add_frames_float(state.get(), s.samples.data(), s.frames());
    double out = -HUGE_VAL;
    ebur128_loudness_global(state.get(), &out);
    return out;
}

inline float peakOf(const Sound& s, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    float peak = 0;
    for (std::size_t i = from * std::size_t(s.channels); i < std::min(to * s.channels, s.samples.size()); ++i)
        peak = std::max(peak, std::fabs(s.samples[i]));
    return peak;
}

inline Sound readSound(const std::filesystem::path& file)
{
    SF_INFO info {};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    Sound s;
    if (!sf)
        return s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(sf, s.samples.data(), info.frames);
    sf_close(sf);
    return s;
}

// 32-bit float WAV (a 16-bit one with pcm16).
inline void writeSound(const std::filesystem::path& file, const Sound& s, bool pcm16 = false)
{
    std::filesystem::create_directories(file.parent_path());
    SF_INFO info {};
    info.samplerate = s.rate;
    info.channels = s.channels;
    info.format = SF_FORMAT_WAV | (pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << file;
    sf_writef_float(sf, s.samples.data(), sf_count_t(s.frames()));
    sf_close(sf);
}

inline Sound tone(double seconds, double amplitude, double hz = 440, int rate = 48000, int channels = 1)
{
    Sound s;
    s.rate = rate;
    s.channels = channels;
    const auto frames = std::size_t(std::llround(seconds * rate));
    s.samples.resize(frames * std::size_t(channels));
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            s.samples[f * std::size_t(channels) + std::size_t(c)]
                = float(amplitude * std::sin(2 * M_PI * hz * double(f) / rate));
    return s;
}

// Scales `s` to `lufs` as libebur128 measures it.
inline Sound atLoudness(Sound s, double lufs)
{
    const double gain = std::pow(10.0, (lufs - loudnessOf(s)) / 20.0);
    for (float& v : s.samples)
        v = float(v * gain);
    return s;
}

// A short spoken sentence (espeak-ng, resampled to 48 kHz mono).
inline Sound speech(const std::filesystem::path& work, const std::string& text)
{
    const auto raw = work / "espeak.wav";
    const auto at48 = work / "espeak48.wav";
    std::filesystem::create_directories(work);
    const auto spoken = runProcess("espeak-ng", { "-w", raw.string(), text });
    EXPECT_EQ(spoken.exitCode, 0) << spoken.err;
    const auto resampled = runProcess("ffmpeg",
        { "-v", "error", "-y", "-i", raw.string(), "-ar", "48000", "-ac", "1", "-c:a", "pcm_f32le",
            at48.string() });
    EXPECT_EQ(resampled.exitCode, 0) << resampled.err;
    return readSound(at48);
}

struct Segment {
    std::string path;
    double startT = 0;
};

// A lesson of `seconds` whose narration is `segments` (files already in the bundle or not).
inline std::filesystem::path narratedLesson(const std::filesystem::path& parent, double seconds,
    const std::vector<Segment>& segments, const std::string& name = "Narrated")
{
    std::filesystem::path bundle = bareLesson(parent, seconds, name);
    ProjectBundle(bundle).updateProject([&](Project& p) {
        p.audioSegments.clear();
        for (const Segment& s : segments)
            p.audioSegments.push_back(AudioSegment { s.path, s.startT });
    });
    return bundle;
}

// RMS of channel 0 in windows of `window` frames from `from` to `to`.
inline std::vector<double> windowRms(const Sound& s, std::size_t from, std::size_t to, std::size_t window)
{
    std::vector<double> out;
    for (std::size_t at = from; at + window <= std::min(to, s.frames()); at += window) {
        double sum = 0;
        for (std::size_t f = at; f < at + window; ++f) {
            const double v = s.samples[f * std::size_t(s.channels)];
            sum += v * v;
        }
        out.push_back(std::sqrt(sum / double(window)));
    }
    return out;
}

} // namespace glyphory::test
