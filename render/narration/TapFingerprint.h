#pragma once
// Where and how deeply pen-tap suppression cuts the narration: the stroke timing lists, the lag
// between stroke times and the clicks heard in the recording (the tap fingerprint), and the
// plan of four band gains for every analysis frame of the spectral resynthesis.
//
// Analysis frames: frame k covers mix frames 512·k − 1536 ..< 512·k + 512 (2048 samples, hop 512);
// the first three frames hang over the start and the last ones over the end, where the mix
// reads as silence. With that padding every sample is covered by exactly four windows, so a
// plan of unity gains gives back the mix itself, first and last samples included. Frame k's
// time, which the plan compares with tap times, is the time of its first sample, (k − 3) · 512 /
// 48000 s.
//
// Plain functions without state; any thread. Read failures and cancellation are thrown.

#include "core/lesson/Ink.h"
#include "render/narration/SampleFile.h"

#include <array>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace glyphory::pentap {

constexpr int kFrameSize = 2048;
constexpr int kHop = 512;
constexpr int kPadFrames = 3; // analysis frames that start before the mix
constexpr double kHopSeconds = 0.010666666666666666; // 512 / 48000

// Number of analysis frames that cover a mix of `frames` frames (0 for an empty mix).
std::int64_t analysisFrameCount(std::int64_t frames);
// First mix frame of analysis frame k (negative for the padding frames).
inline std::int64_t analysisFrameStart(std::int64_t k)
{
    return k * kHop - kPadFrames * kHop;
}
inline double analysisFrameTime(std::int64_t k)
{
    return double(k - kPadFrames) * kHopSeconds;
}

using BandGains = std::array<float, 4>; // bands: <1 kHz, 1–3 kHz, 3–8 kHz, >8 kHz
using GainPlan = std::vector<BandGains>;

struct WritingInterval {
    double start = 0;
    double end = 0;
    bool operator==(const WritingInterval&) const = default;
};

// The strokes that count: neither laser-pointer strokes nor strokes without points.
std::vector<Stroke> keptStrokes(const std::vector<Stroke>& strokes);
// Touch-downs (first point's t − offset) in stroke order, for the lag estimate.
std::vector<double> onsetTimes(const std::vector<Stroke>& kept, double offset);
// Touch-downs and, for strokes longer than 1 ms, lifts, minus offset, sorted ascending.
std::vector<double> tapTimes(const std::vector<Stroke>& kept, double offset);
// (touch-down, lift + 0.06 s) minus offset per stroke, stably sorted by start.
std::vector<WritingInterval> writingIntervals(const std::vector<Stroke>& kept, double offset);

// How much later the taps sound than the strokes say, in seconds (−0.050 … +0.150), read from
// the averaged click onset around at least 8 usable onsets; 0 when there is no clear answer.
double estimateTapLag(const std::vector<double>& onsets, const SampleFile& mix);

struct BlockLevels {
    std::vector<double> powers; // mean power of every 100 ms block
    float dcOffset = 0; // mean of the mono mixdown
};
BlockLevels blockLevels(const SampleFile& mix, const std::stop_token& stop);
// RMS of the blocks that are not near-silent; none for a silent or empty mix.
std::optional<double> activeLevel(const std::vector<double>& powers);
// RMS of the mono mixdown (minus dc) in every analysis frame.
std::vector<float> frameLevels(const SampleFile& mix, float dcOffset, const std::stop_token& stop);

// The gain plan of `count` analysis frames: deep dips around taps, gentler ones while writing
// (lighter where `levels` exceed `threshold`), smoothed by attack and release.
GainPlan bandGains(std::int64_t count, const std::vector<double>& taps,
    const std::vector<WritingInterval>& intervals, const std::vector<float>& levels,
    std::optional<float> threshold);

// The whole plan for a mix: timing lists with `offset` (lesson start minus lag), levels, gains.
GainPlan planGains(
    const SampleFile& mix, const std::vector<Stroke>& kept, double offset, const std::stop_token& stop);

} // namespace glyphory::pentap
