#pragma once
// Movies and sound files the engine tests make with the ffmpeg command, and WAV helpers: read
// a file as interleaved float frames, and find the lag and residual between two recordings.

#include "tests/support/TestSupport.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace glyphory::test {

// A 180p H.264 + AAC movie of `seconds` at `rate` Hz whose two channels are slow chirps (no
// two moments sound alike, so a wrong seek cannot pass) over a steady tone.
inline void makeChirpMovie(const std::filesystem::path& out, double seconds, int rate)
{
    const std::string sound = "aevalsrc=0.3*sin(2*PI*(110*t+8*t*t))+0.15*sin(2*PI*440*t)|"
                              "0.3*sin(2*PI*(150*t+5*t*t)):s="
        + std::to_string(rate) + ":d=" + std::to_string(seconds);
    const auto r = runProcess("ffmpeg",
        { "-v", "error", "-y", "-f", "lavfi", "-i",
            "testsrc2=size=320x180:rate=30:d=" + std::to_string(seconds), "-f", "lavfi", "-i", sound, "-c:v",
            "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "192k",
            out.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved
    std::size_t frames() const { return channels ? samples.size() / std::size_t(channels) : 0; }
};

inline Wav readWav(const std::filesystem::path& file)
{
    SF_INFO info {};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    Wav wav;
    if (!sf)
        return wav;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(sf, wav.samples.data(), info.frames);
    sf_close(sf);
    return wav;
}

inline void writeWav(const std::filesystem::path& file, const Wav& wav)
{
    SF_INFO info {};
    info.samplerate = wav.rate;
    info.channels = wav.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr);
    sf_writef_float(sf, wav.samples.data(), sf_count_t(wav.frames()));
    sf_close(sf);
}

// The shift of `b` against `a` (|lag| ≤ maxLag frames, b[i + lag] ≈ a[i]) with the least
// residual, on channel `channel` of both.
inline int bestLag(const Wav& a, const Wav& b, int maxLag, int channel = 0)
{
    int best = 0;
    double bestError = INFINITY;
    const std::ptrdiff_t n = std::ptrdiff_t(std::min(a.frames(), b.frames())) - 2 * maxLag;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
        double error = 0;
        for (std::ptrdiff_t i = maxLag; i < n; ++i) {
            const double d = a.samples[std::size_t(i * a.channels + channel)]
                - b.samples[std::size_t((i + lag) * b.channels + channel)];
            error += d * d;
        }
        if (error < bestError) {
            bestError = error;
            best = lag;
        }
    }
    return best;
}

// `wav` from frame `from` on, `frames` long.
inline Wav slice(const Wav& wav, std::size_t from, std::size_t frames)
{
    Wav out { wav.rate, wav.channels, {} };
    const auto begin = wav.samples.begin() + std::ptrdiff_t(from * std::size_t(wav.channels));
    out.samples.assign(begin, begin + std::ptrdiff_t(frames * std::size_t(wav.channels)));
    return out;
}

// "RMS amplitude" from `sox … -n stat` (sox writes its report to standard error).
inline double soxRms(const std::vector<std::string>& args)
{
    auto all = args;
    all.insert(all.end(), { "-n", "stat" });
    const auto r = runProcess("sox", all);
    const auto at = r.err.find("RMS     amplitude:");
    if (at == std::string::npos)
        return NAN;
    return std::stod(r.err.substr(at + 18));
}

} // namespace glyphory::test
