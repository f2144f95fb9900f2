/*
 * Turns stroke times and the narration's own loudness into four band gains per analysis frame.
 * planGains drives this: it builds the sorted tap and writing lists, measures block and frame
 * levels, derives a loudness threshold from them and passes everything to bandGains.
 * estimateTapLag stands apart and has to run earlier, because its lag goes into the offset that
 * planGains receives. The functions share no changing state; the order of the lists matters
 * because bandGains walks them once, front to back, alongside the frames.
 */
#include "render/narration/TapFingerprint.h"

#include "render/media/Rounding.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace glyphory::pentap {

namespace {

constexpr int kProfileBlock = 48; // 1 ms
constexpr int kProfileBlocks = 201; // 50 ms before the tap to 150 ms after
constexpr int kProfileTapBlock = 50;
constexpr std::size_t kMinUsableTaps = 8;
constexpr float kLagPeakThreshold = 0.5f;
constexpr std::int64_t kLevelBlock = 4800; // 100 ms
constexpr std::int64_t kLevelChunkFrames = 2812; // analysis frames per read, about 30 s
constexpr float kLevelSmoothing = 0.299216f;
constexpr double kTapBefore = 0.035;
constexpr double kTapAfter = 0.045;
constexpr double kWritingTail = 0.06;
// Share of the remaining distance to the target covered in one frame: a fall from 1 to 0.1 reaches
// about 0.104 at once, while the way back goes 0.41, 0.62 and so on.
constexpr float kAttack = 0.99517202f;
constexpr float kRelease = 0.34731892f;
constexpr float kSettled = 1e-6f;

// h is the 1–3 kHz gain in dB; l scales cuts of 22 and 18 dB in the two bands above it. With h =
// -26 and l = 1 the row is about 1, 0.050, 0.079, 0.126.
BandGains writingRow(double h, double l)
{
    return { 1.0f, float(std::pow(10.0, h / 20)), float(std::pow(10.0, -22 * l / 20)),
        float(std::pow(10.0, -18 * l / 20)) };
}

// Amplitude factors for cuts of 20, 35, 30 and 28 dB. Unlike the writing rows, this one also
// lowers the band below 1 kHz.
const BandGains kTapRow { 0.1f, 0.017782794f, 0.031622775f, 0.039810717f };
const BandGains kWritingQuiet = writingRow(-26, 1);
const BandGains kWritingLoud = writingRow(-11.7, 0.45);

} // namespace

// A mix of 1 to 512 frames gives 4 analysis frames, 513 gives 5. The test for an empty mix is
// needed because the formula alone would return 3 for it.
std::int64_t analysisFrameCount(std::int64_t frames)
{
    // The last frame is the last one starting before the end of the mix.
    return frames < 1 ? 0 : (frames - 1 + kPadFrames * kHop) / kHop + 1;
}

std::vector<Stroke> keptStrokes(const std::vector<Stroke>& strokes)
{
    std::vector<Stroke> kept;
    for (const Stroke& s : strokes)
        if (!s.isPointer && !s.points.empty())
            kept.push_back(s);
    return kept;
}

// Subtracting the offset turns a stroke time into mix time, where 0 is the first mix frame.
std::vector<double> onsetTimes(const std::vector<Stroke>& kept, double offset)
{
    std::vector<double> out;
    for (const Stroke& s : kept)
        if (!s.points.empty())
            out.push_back(s.points.front().t - offset);
    return out;
}

// A stroke from 12.0 to 12.5 with offset 10 gives taps at 2.0 and 2.5. Sorting is needed because
// strokes may overlap or come out of time order, while bandGains moves only forward through the
// list.
std::vector<double> tapTimes(const std::vector<Stroke>& kept, double offset)
{
    std::vector<double> out;
    for (const Stroke& s : kept) {
        if (s.points.empty())
            continue;
        const double down = s.points.front().t;
        const double lift = s.points.back().t;
        out.push_back(down - offset);
        if (lift - down > 0.001)
            out.push_back(lift - offset);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Intervals may overlap. bandGains stays on the one that starts first until it ends, so the order
// by start must hold.
std::vector<WritingInterval> writingIntervals(const std::vector<Stroke>& kept, double offset)
{
    std::vector<WritingInterval> out;
    for (const Stroke& s : kept)
        if (!s.points.empty())
            out.push_back({ s.points.front().t - offset, s.points.back().t - offset + kWritingTail });
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return out;
}

// Builds one log-energy profile per onset, takes the median across onsets so that a few odd ones
// cannot shift the result, then looks for the start of the click they have in common.
double estimateTapLag(const std::vector<double>& onsets, const SampleFile& mix)
{
    constexpr std::int64_t span = kProfileBlock * kProfileBlocks; // 9648 differences
    std::vector<std::array<float, kProfileBlocks>> profiles;
    for (const double t : onsets) {
        if (!std::isfinite(t))
            continue;
        const std::int64_t c = roundedSaturating((t - 0.05) * SampleFile::sampleRate);
        // The read begins one sample before c, hence c > 0. Testing c against the length first
        // keeps c + span from overflowing when a far-off time gives a huge c.
        if (!(c > 0 && c < mix.frames() && c + span < mix.frames()))
            continue;
        const auto x = mix.read(c - 1, span + 1).front();
        std::array<float, kProfileBlocks> e {};
        for (int j = 0; j < kProfileBlocks; ++j) {
            float sum = 0;
            for (int k = kProfileBlock * j + 1; k <= kProfileBlock * j + kProfileBlock; ++k) {
                // Differences between neighbouring samples favour sharp clicks over the slower
                // swings of a voice.
                const float d = x[std::size_t(k)] - x[std::size_t(k - 1)];
                sum += d * d;
            }
            e[std::size_t(j)] = sum;
        }
        auto sorted = e;
        std::sort(sorted.begin(), sorted.end());
        // Entry 100 of 201 is the median, so a profile is relative to its own surroundings: a
        // block with ten times the median energy scores about 1. The lower bound avoids dividing
        // by zero in silence.
        const float floor = std::max(1e-12f, sorted[100]);
        std::array<float, kProfileBlocks> profile {};
        for (int j = 0; j < kProfileBlocks; ++j)
            profile[std::size_t(j)] = std::log10(e[std::size_t(j)] / floor + 1e-9f);
        profiles.push_back(profile);
    }
    if (profiles.size() < kMinUsableTaps)
        return 0;

    std::array<float, kProfileBlocks> medians {};
    std::vector<float> column(profiles.size());
    for (int j = 0; j < kProfileBlocks; ++j) {
        for (std::size_t p = 0; p < profiles.size(); ++p)
            column[p] = profiles[p][std::size_t(j)];
        std::sort(column.begin(), column.end());
        // With an even count this is the upper of the two middle values, for example the fifth
        // smallest of 8.
        medians[std::size_t(j)] = column[profiles.size() / 2];
    }
    std::array<float, kProfileBlocks> smoothed {};
    for (int j = 0; j < kProfileBlocks; ++j) {
        // Five-block mean, narrowed at the edges: block 0 averages blocks 0 to 2.
        const int a = std::max(0, j - 2);
        const int b = std::min(kProfileBlocks - 1, j + 2);
        float sum = 0;
        for (int i = a; i <= b; ++i)
            sum += medians[std::size_t(i)];
        smoothed[std::size_t(j)] = sum / float(b - a + 1);
    }
    auto sorted = smoothed;
    std::sort(sorted.begin(), sorted.end());
    const float base = sorted[100];
    const int peak = int(std::max_element(smoothed.begin(), smoothed.end()) - smoothed.begin());
    const float rise = smoothed[std::size_t(peak)] - base;
    // The threshold is in log10 units, so the peak must stand about 3.2 times above the median
    // energy. The negated test also turns away NaN.
    if (!(rise >= kLagPeakThreshold))
        return 0;
    // Walks back from the peak to where the rise passes half height, which marks the onset rather
    // than the loudest moment. Stopping at block 70 gives (70 - 50) / 1000 = 0.020 s.
    const float half = base + 0.5f * rise;
    int j = peak;
    while (j > 0 && smoothed[std::size_t(j - 1)] > half)
        --j;
    return double(j - kProfileTapBlock) / 1000.0;
}

// A read is a whole number of blocks, so no block straddles two reads. The last block may be
// shorter and is divided by its own sample count.
BlockLevels blockLevels(const SampleFile& mix, const std::stop_token& stop)
{
    BlockLevels out;
    const int channels = mix.channels();
    double sum = 0;
    std::vector<float> raw;
    // Read 30 s at a time; each 100 ms block is measured from it.
    constexpr std::int64_t blocksPerRead = 300;
    for (std::int64_t r = 0; r < mix.frames(); r += kLevelBlock * blocksPerRead) {
        const std::int64_t readFrames = std::min(kLevelBlock * blocksPerRead, mix.frames() - r);
        raw.resize(std::size_t(readFrames * channels));
        mix.readPadded(r, readFrames, raw.data());
        for (std::int64_t b = 0; b < readFrames; b += kLevelBlock) {
            throwIfCancelled(stop);
            const std::int64_t n = std::min(kLevelBlock, readFrames - b);
            const float* x = raw.data() + b * channels;
            // Four partial sums keep the additions from waiting on each other.
            double squares[4] = { 0, 0, 0, 0 };
            double mono[4] = { 0, 0, 0, 0 };
            const std::int64_t samples = n * channels;
            for (std::int64_t i = 0; i < samples; ++i)
                squares[i & 3] += double(x[i]) * x[i];
            // Any layout other than one channel is read as stereo pairs.
            for (std::int64_t i = 0; i < n; ++i)
                mono[i & 3] += channels == 1 ? x[i] : (x[2 * i] + x[2 * i + 1]) * 0.5f;
            out.powers.push_back((squares[0] + squares[1] + squares[2] + squares[3]) / double(samples));
            sum += mono[0] + mono[1] + mono[2] + mono[3];
        }
    }
    out.dcOffset = mix.frames() > 0 ? float(sum / double(mix.frames())) : 0.0f;
    return out;
}

// Leaves out blocks at or below 1% of the mean power, so pauses do not pull the level down: powers
// 0.01, 0.01 and 0 give 0.1, not 0.082. The largest block is never below a positive mean, so n
// cannot stay 0.
std::optional<double> activeLevel(const std::vector<double>& powers)
{
    if (powers.empty())
        return std::nullopt;
    const double mean = std::accumulate(powers.begin(), powers.end(), 0.0) / double(powers.size());
    if (!(mean > 1e-12))
        return std::nullopt;
    double sum = 0;
    std::size_t n = 0;
    for (const double p : powers)
        if (p > 0.01 * mean) {
            sum += p;
            ++n;
        }
    return std::sqrt(sum / double(n));
}

std::vector<float> frameLevels(const SampleFile& mix, float dcOffset, const std::stop_token& stop)
{
    const std::int64_t count = analysisFrameCount(mix.frames());
    std::vector<float> levels(static_cast<std::size_t>(count));
    std::vector<float> raw;
    std::vector<float> mono;
    std::vector<double> hopEnergy;
    for (std::int64_t k0 = 0; k0 < count; k0 += kLevelChunkFrames) {
        throwIfCancelled(stop);
        const std::int64_t k1 = std::min(count, k0 + kLevelChunkFrames);
        const std::int64_t from = analysisFrameStart(k0);
        // Covers k1 - k0 + 3 hops, because the last frame needs three hops beyond its first.
        // Neighbouring chunks therefore read three hops twice.
        const std::int64_t span = analysisFrameStart(k1 - 1) + kFrameSize - from;
        raw.resize(std::size_t(span * mix.channels()));
        mix.readPadded(from, span, raw.data());
        mono.resize(std::size_t(span));
        for (std::int64_t i = 0; i < span; ++i) {
            const std::int64_t at = from + i;
            const bool inside = at >= 0 && at < mix.frames();
            const float v = mix.channels() == 1
                ? raw[std::size_t(i)]
                : (raw[std::size_t(2 * i)] + raw[std::size_t(2 * i + 1)]) * 0.5f;
            // Beyond the ends the mix is silence, which has no offset to remove.
            mono[std::size_t(i)] = inside ? v - dcOffset : 0.0f;
        }
        // Frames start on hop borders, so each window is four whole hops: sum each hop once.
        const std::int64_t hops = span / kHop;
        hopEnergy.assign(std::size_t(hops), 0.0);
        for (std::int64_t h = 0; h < hops; ++h) {
            const float* x = mono.data() + h * kHop;
            double e[4] = { 0, 0, 0, 0 };
            for (int n = 0; n < kHop; ++n)
                e[n & 3] += double(x[n]) * x[n];
            hopEnergy[std::size_t(h)] = e[0] + e[1] + e[2] + e[3];
        }
        for (std::int64_t k = k0; k < k1; ++k) {
            const auto h = std::size_t(k - k0);
            const double energy = hopEnergy[h] + hopEnergy[h + 1] + hopEnergy[h + 2] + hopEnergy[h + 3];
            // Divides by the full window even where it hangs over an end, so frame 0, with one hop
            // of sound, reads lower than a full frame.
            levels[std::size_t(k)] = float(std::sqrt(energy / kFrameSize));
        }
    }
    return levels;
}

GainPlan bandGains(std::int64_t count, const std::vector<double>& taps,
    const std::vector<WritingInterval>& intervals, const std::vector<float>& levels,
    std::optional<float> threshold)
{
    GainPlan plan;
    plan.reserve(std::size_t(std::max<std::int64_t>(0, count)));
    BandGains state { 1, 1, 1, 1 };
    std::size_t a = 0;
    std::size_t w = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        const double t = analysisFrameTime(k);
        const double end = t + kHopSeconds;
        // Skipped taps are never needed again because frame times only grow. A tap at 1.000 s
        // holds frames 93 to 100, whose first hops touch 0.965 to 1.045 s.
        while (a < taps.size() && t > taps[a] + kTapAfter)
            ++a;
        while (w < intervals.size() && t > intervals[w].end)
            ++w;
        BandGains target { 1, 1, 1, 1 };
        // Taps are tested first, so their deeper cut wins while writing is also under way.
        if (a < taps.size() && end > taps[a] - kTapBefore) {
            target = kTapRow;
        } else if (w < intervals.size() && end > intervals[w].start) {
            // Without a threshold or a level for this frame, the quiet row with its deeper cuts
            // applies.
            const bool loud
                = threshold && std::size_t(k) < levels.size() && levels[std::size_t(k)] > *threshold;
            target = loud ? kWritingLoud : kWritingQuiet;
        }
        for (std::size_t b = 0; b < 4; ++b) {
            const float c = state[b] > target[b] ? kAttack : kRelease;
            state[b] = state[b] + (target[b] - state[b]) * c;
            // In float the release stalls one step below its target (1 - 2^-24 for unity);
            // settle instead, so frames after a dip can pass untransformed again.
            if (std::abs(target[b] - state[b]) < kSettled)
                state[b] = target[b];
        }
        plan.push_back(state);
    }
    return plan;
}

GainPlan planGains(
    const SampleFile& mix, const std::vector<Stroke>& kept, double offset, const std::stop_token& stop)
{
    const auto taps = tapTimes(kept, offset);
    const auto intervals = writingIntervals(kept, offset);
    const auto blocks = blockLevels(mix, stop);
    const auto active = activeLevel(blocks.powers);
    std::vector<float> levels;
    std::optional<float> threshold;
    if (active) {
        levels = frameLevels(mix, blocks.dcOffset, stop);
        // One-pole smoothing in place, starting from silence, so a single loud frame does not flip
        // the writing row by itself as easily.
        float y = 0;
        for (float& x : levels) {
            y = y + (x - y) * kLevelSmoothing;
            x = y;
        }
        if (!levels.empty()) {
            auto sorted = levels;
            std::sort(sorted.begin(), sorted.end());
            const float p20 = sorted[sorted.size() / 5];
            const float tenth = float(0.1 * *active);
            // The larger of a tenth of the active level and three times the 20th percentile: with
            // 0.1 and 0.002 the threshold is 0.01, not 0.006. A noisy background thus raises it.
            threshold = tenth > 3 * p20 ? tenth : 3 * p20;
        }
    }
    return bandGains(analysisFrameCount(mix.frames()), taps, intervals, levels, threshold);
}

} // namespace glyphory::pentap
