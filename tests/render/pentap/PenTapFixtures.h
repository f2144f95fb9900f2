#pragma once
// Narration made in the tests: a voiced, speech-like signal (a wandering pitch with falling
// harmonics, syllables and pauses), pen clicks (short decaying noise bursts), and the small
// file plumbing around them. Audio files go through the ffmpeg command line both ways, so the
// code under test decodes real files.

#include "core/lesson/Ink.h"
#include "render/narration/SampleFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace glyphory::test {

constexpr int kRate = 48000;

inline std::vector<float> speechLike(double seconds, unsigned seed = 7)
{
    const auto n = std::size_t(seconds * kRate);
    std::vector<float> out(n);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    double phase = 0;
    float breath = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double f0 = 140 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t)
            + 12 * std::sin(2 * std::numbers::pi * 3.1 * t);
        phase += 2 * std::numbers::pi * f0 / kRate;
        double voiced = 0;
        for (int h = 1; h <= 24 && h * f0 < 5000; ++h)
            voiced += std::sin(h * phase) / h;
        // Syllables about four a second, with a short pause every 1.3 s.
        const double syllable = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4.2 * t);
        const double pause = std::fmod(t, 1.3) < 0.18 ? 0.05 : 1.0;
        breath = 0.97f * breath + 0.03f * noise(rng); // a little low, breathy noise
        out[i] = float(0.12 * voiced * syllable * pause + 0.01 * breath);
    }
    return out;
}

// A pen click: noise that decays with a 3 ms time constant, starting exactly at `frame`.
inline void addClick(std::vector<float>& samples, std::int64_t frame, unsigned seed, float amplitude = 0.4f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int k = 0; k < kRate / 50 && frame + k < std::int64_t(samples.size()); ++k)
        samples[std::size_t(frame + k)] += amplitude * noise(rng) * std::exp(-float(k) / (0.003f * kRate));
}

inline Stroke tapStroke(double t, const std::vector<double>& more = {})
{
    std::vector<StrokePoint> points { { t, 100, 100, 0.5, {}, {} } };
    for (double m : more)
        points.push_back({ m, 120, 110, 0.5, {}, {} });
    return Stroke::make(Uuid::random(), Uuid::random(), std::move(points), ColourRole::neutral,
        InkStyle { "pen", 3, 1, {} }, StrokeOrigin::iPadApp, false, PhotoPane {});
}

inline std::string rawBytes(const std::vector<float>& samples)
{
    std::string bytes(samples.size() * sizeof(float), '\0');
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    return bytes;
}

// A workspace file holding `interleaved` samples, opened as the analysis reads it.
inline SampleFile workspace(
    const std::filesystem::path& path, const std::vector<float>& interleaved, int channels = 1)
{
    writeFile(path, rawBytes(interleaved));
    return SampleFile::open(path, channels);
}

// Writes a WAV file (32-bit float unless `codec` says otherwise) through the ffmpeg command line.
inline void writeAudio(const std::filesystem::path& file, const std::vector<float>& interleaved, int channels,
    int rate = kRate, const std::string& codec = "pcm_f32le")
{
    std::filesystem::create_directories(file.parent_path());
    const auto raw = file.string() + ".raw";
    writeFile(raw, rawBytes(interleaved));
    const auto r = runProcess("ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "f32le", "-ar", std::to_string(rate),
            "-ac", std::to_string(channels), "-i", raw, "-c:a", codec, file.string() });
    std::filesystem::remove(raw);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The samples of an audio file as 32-bit float, interleaved, as ffmpeg decodes it.
inline std::vector<float> readAudio(const std::filesystem::path& file)
{
    const auto raw = file.string() + ".read.raw";
    const auto r = runProcess("ffmpeg",
        { "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", file.string(), "-f", "f32le", "-c:a",
            "pcm_f32le", raw });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = readFile(raw);
    std::filesystem::remove(raw);
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// ffprobe's view of a file's first audio stream: "codec,rate,channels".
inline std::string probeAudio(const std::filesystem::path& file)
{
    const auto r = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name,sample_rate,channels",
            "-of", "csv=p=0", file.string() });
    std::string s = r.out;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace glyphory::test
