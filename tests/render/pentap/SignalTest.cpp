// The signal side of pen-tap suppression: the lag read from the clicks, the gain plan, and the
// spectral resynthesis, on narration made in the test.

#include "PenTapFixtures.h"

#include "render/narration/SpectralResynthesis.h"
#include "render/narration/TapFingerprint.h"
#include "render/narration/WritingNoiseSuppressor.h"

#include <algorithm>

namespace glyphory::test {
namespace {

using namespace pentap;

// Energy above 1 kHz of x[from, to): a 401-tap windowed-sinc high-pass, then the sum of squares.
double energyAbove1k(const std::vector<float>& x, std::int64_t from, std::int64_t to)
{
    // Half the filter length: the taps run from 0 to 2 * M, which makes 401, with the centre at n
    // == M.
    constexpr int M = 200;
    // Built on the first call and reused after that, since the tests call this twice for each
    // click.
    static const std::vector<double> h = [] {
        std::vector<double> taps(2 * M + 1);
        const double fc = 1000.0 / kRate;
        for (int n = 0; n <= 2 * M; ++n) {
            const double m = n - M;
            // The sinc formula divides by zero at the centre tap, so its limit, 2 * fc, stands in
            // there.
            const double sinc
                = m == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * m) / (std::numbers::pi * m);
            const double blackman = 0.42 - 0.5 * std::cos(2 * std::numbers::pi * n / (2 * M))
                + 0.08 * std::cos(4 * std::numbers::pi * n / (2 * M));
            // Subtracting the windowed low-pass from a unit impulse at the centre turns it into
            // the matching high-pass. This works because both are symmetric about the same tap M.
            taps[std::size_t(n)] = (n == M ? 1.0 : 0.0) - sinc * blackman;
        }
        return taps;
    }();
    double energy = 0;
    for (std::int64_t i = from; i < to; ++i) {
        double y = 0;
        for (int k = 0; k <= 2 * M; ++k) {
            // Centring the filter on sample i cancels its 200-sample delay, so the energy belongs
            // to the range the caller named. Positions before the start or past the end of x count
            // as silence.
            const std::int64_t j = i + M - k;
            if (j >= 0 && j < std::int64_t(x.size()))
                y += h[std::size_t(k)] * x[std::size_t(j)];
        }
        energy += y * y;
    }
    return energy;
}

// Collects the blocks that applyGains hands out into one interleaved vector. The callback's n
// counts frames, hence the multiplication by the channel count. Tests pass another chunk size to
// show that it does not affect the result.
std::vector<float> run(const SampleFile& mix, const GainPlan& plan, std::int64_t chunk = kChunkFrames)
{
    std::vector<float> out;
    applyGains(
        mix, plan, [&](const float* s, std::int64_t n) { out.insert(out.end(), s, s + n * mix.channels()); },
        {}, chunk);
    return out;
}

// Entries of strokes and clickFrames with the same index belong together, and both sample vectors
// have the same length.
struct TapFixture {
    std::vector<float> clean;
    std::vector<float> withClicks;
    std::vector<Stroke> strokes;
    std::vector<std::int64_t> clickFrames;
};

// Speech-like narration with a click 30 ms after each of 16 single-point strokes.
TapFixture tapFixture(double seconds = 12, double clickDelay = 0.030, int strokes = 16)
{
    TapFixture f;
    f.clean = speechLike(seconds);
    f.withClicks = f.clean;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(0, 0.2);
    for (int i = 0; i < strokes; ++i) {
        // Neighbouring strokes lie at least 0.65 - 0.2 = 0.45 s apart. With 16 strokes the last
        // starts no later than 0.6 + 9.75 + 0.2 = 10.55 s, well inside the default 12 s. The
        // generator's fixed seed repeats the same times on each run.
        const double t = 0.6 + 0.65 * i + jitter(rng);
        f.strokes.push_back(tapStroke(t));
        const auto frame = std::int64_t(std::llround((t + clickDelay) * kRate));
        f.clickFrames.push_back(frame);
        addClick(f.withClicks, frame, unsigned(100 + i));
    }
    return f;
}

TEST(PenTapSignal, ClicksDropByTwentyDecibelsAndTheRestOfTheNarrationStays)
{
    TempDir dir;
    const TapFixture f = tapFixture();
    writeAudio(dir / "audio/narration.wav", f.withClicks, 1);

    const SampleFile mix = workspace(dir / "mix.f32", f.withClicks);
    // The tolerance is far below one sample period (about 21 µs at 48 kHz), so the estimate has to
    // hit the delay itself and not merely come near it.
    EXPECT_NEAR(estimateTapLag(onsetTimes(f.strokes, 0), mix), 0.030, 1e-9);

    const auto result = WritingNoiseSuppressor::process(
        { { "audio/narration.wav", 0 } }, std::nullopt, dir.path(), f.strokes, 0, 12.0);
    ASSERT_EQ(result.size(), 1u);
    const auto out = readAudio(dir.path() / result[0].path);
    // The lengths must match before the loops below, which index both signals with the same frame
    // numbers.
    ASSERT_EQ(out.size(), f.withClicks.size());

    for (std::size_t i = 0; i < f.clickFrames.size(); ++i) {
        const std::int64_t c = f.clickFrames[i];
        // At 48 kHz the window runs from 2 ms before the click to 15 ms after its start.
        const double before = energyAbove1k(f.withClicks, c - 96, c + 720);
        const double after = energyAbove1k(out, c - 96, c + 720);
        // These are energies, so the factor is 10 and not 20: -20 dB means that at most a
        // hundredth of the click's energy above 1 kHz is left.
        EXPECT_LE(10 * std::log10(after / before), -20.0) << "click " << i;
    }

    // Everything farther than 100 ms before or 300 ms after a (lag-shifted) tap is untouched.
    std::vector<bool> outside(out.size(), true);
    // Marks 4800 frames before and 14400 frames after each click as affected, clamped to the
    // signal so that a click near either end cannot index outside it.
    for (const std::int64_t c : f.clickFrames)
        for (std::int64_t i = std::max<std::int64_t>(0, c - kRate / 10);
             i < std::min<std::int64_t>(std::int64_t(out.size()), c + 3 * kRate / 10); ++i)
            outside[std::size_t(i)] = false;
    double before = 0, after = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (outside[i]) {
            before += double(f.withClicks[i]) * f.withClicks[i];
            after += double(out[i]) * out[i];
        }
    // 0.1 dB allows the summed energy to change by about 2.3 %. This compares totals, not single
    // samples.
    EXPECT_LT(std::abs(10 * std::log10(after / before)), 0.1);
}

TEST(PenTapSignal, LagNeedsEnoughClearOnsets)
{
    TempDir dir;
    struct Case {
        const char* name;
        double clickDelay;
        int strokes;
        bool silent;
        double lag;
    };
    // A negative lag means that the click is heard before the stroke's own time. The last two
    // cases must fall back to 0: one has clear clicks but too few of them, the other has enough
    // strokes but nothing to hear.
    const Case cases[] = {
        { "clicks 30 ms late", 0.030, 16, false, 0.030 },
        { "clicks 20 ms early", -0.020, 16, false, -0.020 },
        { "seven onsets", 0.030, 7, false, 0 },
        { "silence", 0.030, 16, true, 0 },
    };
    for (const Case& c : cases) {
        TapFixture f = tapFixture(12, c.clickDelay, c.strokes);
        // The strokes stay as they are, so a zero lag here can come only from the audio.
        if (c.silent)
            std::fill(f.withClicks.begin(), f.withClicks.end(), 0.0f);
        const SampleFile mix = workspace(dir / "mix.f32", f.withClicks);
        EXPECT_NEAR(estimateTapLag(onsetTimes(f.strokes, 0), mix), c.lag, 1e-9) << c.name;
    }
    // Onsets within the first 50 ms or too near the end are not usable, whatever the audio.
    const TapFixture f = tapFixture();
    const SampleFile mix = workspace(dir / "mix.f32", f.withClicks);
    // Sixteen onsets in all, as many as in the cases that do find a lag, so the number of them
    // cannot explain the zero. Their positions, 10 ms from the start and 100 ms from the end of
    // the 12 s, must.
    std::vector<double> edges(8, 0.01);
    edges.insert(edges.end(), 8, 11.9);
    EXPECT_EQ(estimateTapLag(edges, mix), 0);
}

TEST(PenTapSignal, EvenGainsScaleEverySampleEdgesIncluded)
{
    TempDir dir;
    struct Case {
        std::int64_t frames;
        int channels;
        float gain; // 1 passes frames untransformed; anything else goes through the transforms
    };
    // None of these lengths is a multiple of the 512-frame hop (2049 = 4 * 512 + 1), so the last
    // hop is always a partial one.
    for (const Case c :
        { Case { 2049, 1, 1 }, Case { 48007, 2, 1 }, Case { 5000, 1, 0.5f }, Case { 48007, 2, 0.25f } }) {
        std::mt19937 rng(unsigned(c.frames));
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> in(std::size_t(c.frames * c.channels));
        for (float& v : in)
            v = noise(rng);
        const SampleFile mix = workspace(dir / "mix.f32", in, c.channels);
        // With the same gain in all four bands the split into bands must cancel out, leaving a
        // plain scaling that can be checked sample by sample.
        const GainPlan even(
            std::size_t(analysisFrameCount(c.frames)), BandGains { c.gain, c.gain, c.gain, c.gain });
        const auto out = run(mix, even);
        ASSERT_EQ(out.size(), in.size());
        float worst = 0;
        for (std::size_t i = 0; i < in.size(); ++i)
            worst = std::max(worst, std::abs(out[i] - c.gain * in[i]));
        // Room for float rounding only; a seam between overlapping frames would show up as a far
        // larger error.
        EXPECT_LT(worst, 2e-6f) << c.frames << " frames at " << c.gain;
        // The very first and last samples come out too, not faded.
        EXPECT_NEAR(out.front(), c.gain * in.front(), 2e-6f);
        EXPECT_NEAR(out.back(), c.gain * in.back(), 2e-6f);
    }
}

TEST(PenTapSignal, TapRowScalesEachBandByItsGain)
{
    TempDir dir;
    struct Case {
        double hz;
        float gain;
    };
    // 24 kHz is the Nyquist bin: it belongs to the top band, not to the DC bin's band.
    const Case cases[] = { { 500, 0.1f }, { 2000, 0.017782794f }, { 5000, 0.031622775f },
        { 12000, 0.039810717f }, { 24000, 0.039810717f } };
    // The gains are -20, -35, -30 and -28 dB. They all differ, so a tone landing in the wrong band
    // fails the check.
    for (const Case c : cases) {
        std::vector<float> in(48000);
        // A cosine matters at 24 kHz: it alternates between +0.5 and -0.5 there, while a sine
        // would be zero at each sample.
        for (std::size_t n = 0; n < in.size(); ++n)
            in[n] = float(0.5 * std::cos(2 * std::numbers::pi * c.hz * double(n) / kRate));
        const SampleFile mix = workspace(dir / "mix.f32", in);
        const GainPlan row(std::size_t(analysisFrameCount(48000)),
            BandGains { 0.1f, 0.017782794f, 0.031622775f, 0.039810717f });
        const auto out = run(mix, row);
        double ein = 0, eout = 0;
        // Measures the middle half second, away from the edges, where the tone starts and stops
        // abruptly. It holds whole periods of each tone, for example 250 at 500 Hz.
        for (std::size_t n = 12000; n < 36000; ++n) {
            ein += double(in[n]) * in[n];
            eout += double(out[n]) * out[n];
        }
        // The square root of the energy ratio is the amplitude ratio, which can be compared with
        // the gain directly.
        EXPECT_NEAR(std::sqrt(eout / ein), c.gain, c.gain * 0.01) << c.hz << " Hz";
    }
}

TEST(PenTapSignal, BandWeightsCrossOverAsDesigned)
{
    // One row per frequency bin, 23.4375 Hz apart, with four band weights. They must add up to 1,
    // or equal gains would not give an even scaling.
    const auto& w = bandWeights();
    for (const auto& row : w)
        EXPECT_NEAR(row[0] + row[1] + row[2] + row[3], 1.0f, 1e-6f);
    EXPECT_EQ(w[36][0], 1.0f); // 843.75 Hz
    // Bin 42 is 984.375 Hz, inside the crossover between bands 0 and 1. By bin 50, at 1171.875 Hz,
    // band 1 has taken over completely.
    EXPECT_NEAR(w[42][0], 0.581448f, 1e-6f);
    EXPECT_NEAR(w[42][1], 0.418552f, 1e-6f);
    EXPECT_EQ(w[50][1], 1.0f);
    EXPECT_EQ(w[1023][3], 1.0f);
    EXPECT_EQ(w[1024][3], 1.0f);
}

TEST(PenTapSignal, ThirtySecondPiecesEqualOnePass)
{
    TempDir dir;
    const double seconds = 65;
    std::vector<float> in = speechLike(seconds);
    std::vector<Stroke> strokes;
    for (int i = 0; i < 60; ++i) {
        // The last stroke starts at 0.5 + 59 * 1.07 = 63.63 s, so there are dips throughout the 65
        // s and not just in the first piece.
        const double t = 0.5 + i * 1.07;
        strokes.push_back(tapStroke(t, { t + 0.2 }));
        addClick(in, std::int64_t(t * kRate), unsigned(i));
    }
    const SampleFile mix = workspace(dir / "mix.f32", in);
    const GainPlan plan = planGains(mix, strokes, 0, {});
    ASSERT_EQ(std::int64_t(plan.size()), analysisFrameCount(mix.frames()));
    const auto pieces = run(mix, plan);
    const auto whole = run(mix, plan, mix.frames());
    ASSERT_EQ(pieces.size(), in.size());
    // Exact equality, without a tolerance: where the pieces are cut must not alter a single bit.
    EXPECT_TRUE(pieces == whole);
    // 1000 frames is not a multiple of the hop, so these cuts fall in the middle of hops.
    EXPECT_TRUE(run(mix, plan, 1000) == whole);
}

TEST(PenTapSignal, TouchDownDipFollowsAttackAndRelease)
{
    // A touch-down at 1.000 s; frame i (time i · 512 / 48000) is plan entry i + 3.
    const GainPlan plan = bandGains(140, { 1.0 }, {}, {}, std::nullopt);
    // Takes a frame number on the time axis and adds the padding rows that the plan has in front.
    const auto band0 = [&](int frame) { return plan[std::size_t(frame) + kPadFrames][0]; };
    // Frame 89 lies at 0.949 s and frame 90 at 0.960 s: the dip opens about 40 ms ahead of the
    // touch-down.
    EXPECT_EQ(band0(89), 1.0f);
    // The first step covers nearly all of the way: 0.1 + 0.9 * exp(-10.667 / 2) = 0.1043, which is
    // an attack with a time constant of 2 ms.
    EXPECT_NEAR(band0(90), 0.1043f, 1e-4f);
    for (int i = 91; i <= 97; ++i)
        EXPECT_NEAR(band0(i), 0.1f, 1e-4f) << i;
    // The distance to 1 shrinks by exp(-10.667 / 25) = 0.6527 per frame, a release of 25 ms. From
    // 0.1 it goes 0.9 * 0.6527 = 0.5874, giving 0.4126, and then 0.3834, giving 0.6166.
    const float release[] = { 0.4126f, 0.6166f, 0.7498f, 0.8367f, 0.8934f, 0.9304f };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(band0(98 + i), release[i], 1e-4f) << 98 + i;
    EXPECT_GT(band0(106), 0.98f);
    // An exponential only approaches 1, yet the gain has to become equal to it, because rows of
    // exactly 1 let frames pass untransformed.
    EXPECT_EQ(band0(136), 1.0f); // settled back to exact unity
    EXPECT_NEAR(plan[95 + kPadFrames][1], 0.017782794f, 1e-6f);
    EXPECT_NEAR(plan[95 + kPadFrames][3], 0.039810717f, 1e-6f);
}

TEST(PenTapSignal, WritingDipsDependOnLoudness)
{
    const std::vector<WritingInterval> writing { { 0.5, 1.5 } };
    std::vector<float> levels(200, 0.2f);
    struct Case {
        const char* name;
        std::optional<float> threshold;
        float band1;
        float band3;
    };
    // The level is 0.2 throughout, so a threshold of 0.5 makes it quiet and 0.1 makes it loud.
    // Quiet dips are -26 dB in band 1 and -18 dB in band 3; loud ones keep 45 % of that depth,
    // -11.7 and -8.1 dB.
    const Case cases[] = {
        { "no threshold", std::nullopt, 0.050118723f, 0.12589254f },
        { "quiet", 0.5f, 0.050118723f, 0.12589254f },
        { "loud", 0.1f, 0.26001596f, 0.39355f },
    };
    for (const Case& c : cases) {
        const GainPlan plan = bandGains(200, {}, writing, levels, c.threshold);
        const BandGains& mid = plan[std::size_t(analysisFrameCount(48000))]; // about 1 s
        // Writing leaves the lowest band alone, unlike a touch-down, which dips it as well.
        EXPECT_EQ(mid[0], 1.0f) << c.name;
        EXPECT_NEAR(mid[1], c.band1, 1e-5f) << c.name;
        EXPECT_NEAR(mid[3], c.band3, 1e-5f) << c.name;
        EXPECT_GT(plan.back()[1], 0.99f) << c.name; // released well after the interval
    }
    // Intervals are scanned by start, so a stroke listed later but drawn earlier still dips.
    const auto intervals = writingIntervals({ tapStroke(3.0, { 3.5 }), tapStroke(1.0, { 1.5 }) }, 0);
    ASSERT_EQ(intervals.size(), 2u);
    EXPECT_EQ(intervals[0].start, 1.0);
    const GainPlan plan = bandGains(400, {}, intervals, {}, std::nullopt);
    // 1.25 s is in the middle of the earlier stroke, which was listed second: 1.25 / 0.010667
    // gives frame 117, moved on by the padding.
    EXPECT_NEAR(plan[std::size_t(1.25 / kHopSeconds) + kPadFrames][1], 0.050118723f, 1e-5f);
}

} // namespace
} // namespace glyphory::test
