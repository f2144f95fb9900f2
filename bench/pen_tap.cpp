// Pen-tap suppression of 10 minutes of stereo narration with a tap every 1.5 s: the whole entry
// (decode into the workspace, tap lag, levels, gain plan, resynthesis, float WAV out) and the
// resynthesis alone, each run in turn with its anchor: the bare cost of the 2048-point FFTW
// transforms the resynthesis really makes (forward and inverse per channel for every frame whose
// gains are not unity; unity frames skip them) with the same plans. Goal for the spectral step:
// at most 1.5x of its transforms.

#include "render/narration/SpectralResynthesis.h"
#include "render/narration/TapFingerprint.h"
#include "render/narration/WritingNoiseSuppressor.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <unistd.h>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

constexpr double kSeconds = 600;
constexpr int kRate = 48000;

struct Lesson {
    fs::path bundle;
    std::vector<Stroke> strokes;
    std::int64_t frames = 0;
};

double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A voiced, syllabic signal on both sides with a click 30 ms after every stroke.
const Lesson& lesson()
{
    static const Lesson made = [] {
        Lesson l;
        l.bundle = fs::temp_directory_path() / ("glyphory-bench-pentap-" + std::to_string(::getpid()));
        fs::create_directories(l.bundle / "audio");
        l.frames = std::int64_t(kSeconds * kRate);
        std::vector<float> samples(std::size_t(l.frames) * 2);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> noise(-1, 1);
        double phase = 0;
        for (std::int64_t i = 0; i < l.frames; ++i) {
            const double t = double(i) / kRate;
            phase += 2 * std::numbers::pi * (140 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t)) / kRate;
            double v = 0;
            for (int h = 1; h <= 20; ++h)
                v += std::sin(h * phase) / h;
            v *= 0.1 * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * 4.2 * t));
            samples[std::size_t(2 * i)] = float(v);
            samples[std::size_t(2 * i + 1)] = float(0.8 * v);
        }
        for (double t = 1; t < kSeconds - 1; t += 1.5) {
            std::vector<StrokePoint> points { { t, 10, 10, 0.5, {}, {} }, { t + 0.4, 40, 30, 0.5, {}, {} } };
            l.strokes.push_back(
                Stroke::make(Uuid::random(), Uuid::random(), std::move(points), ColourRole::neutral,
                    InkStyle { "pen", 2, 1, {} }, StrokeOrigin::iPadApp, false, PhotoPane {}));
            const auto at = std::int64_t((t + 0.03) * kRate);
            for (int k = 0; k < 960; ++k)
                for (int c = 0; c < 2; ++c)
                    samples[std::size_t(2 * (at + k) + c)] += 0.4f * noise(rng) * std::exp(-float(k) / 144);
        }
        SF_INFO info {};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open((l.bundle / "audio/narration.wav").c_str(), SFM_WRITE, &info);
        sf_writef_float(f, samples.data(), l.frames);
        sf_close(f);
        return l;
    }();
    return made;
}

// The bare forward and inverse transforms the resynthesis makes for `plan`: one pair per
// channel for every frame whose gains are not unity in every band (unity frames skip the
// transform pair, so an anchor that transformed them too would flatter the project).
std::int64_t transformsMade(const pentap::GainPlan& plan, std::int64_t frames, int channels)
{
    const std::int64_t count = pentap::analysisFrameCount(frames);
    std::int64_t made = 0;
    for (std::int64_t k = 0; k < count && std::size_t(k) < plan.size(); ++k)
        made += plan[std::size_t(k)] != pentap::BandGains { 1, 1, 1, 1 };
    return made * channels;
}

double fftwTransforms(std::int64_t transforms)
{
    const auto* plans = pentap::FftPlans::shared();
    auto real = pentap::makeRealBuffer(pentap::kFrameSize);
    auto bins = pentap::makeComplexBuffer(pentap::kBins);
    for (int n = 0; n < pentap::kFrameSize; ++n)
        real[std::size_t(n)] = std::sin(0.01f * float(n));
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < transforms; ++i) {
        fftwf_execute_dft_r2c(plans->forward.get(), real.get(), bins.get());
        fftwf_execute_dft_c2r(plans->inverse.get(), bins.get(), real.get());
        real[0] *= 1.0f / pentap::kFrameSize; // keep the values bounded and the loop honest
    }
    benchmark::DoNotOptimize(real[0]);
    return seconds(t0);
}

// The mix as the suppressor's workspace holds it: raw interleaved floats.
const SampleFile& workspaceMix()
{
    static const SampleFile mix = [] {
        const Lesson& l = lesson();
        const fs::path raw = l.bundle / "mix.f32";
        SF_INFO info {};
        SNDFILE* in = sf_open((l.bundle / "audio/narration.wav").c_str(), SFM_READ, &info);
        std::vector<float> samples(std::size_t(info.frames) * 2);
        sf_readf_float(in, samples.data(), info.frames);
        sf_close(in);
        FILE* out = std::fopen(raw.c_str(), "wb");
        std::fwrite(samples.data(), sizeof(float), samples.size(), out);
        std::fclose(out);
        return SampleFile::open(raw, 2);
    }();
    return mix;
}

const pentap::GainPlan& gainPlan()
{
    static const auto plan = pentap::planGains(workspaceMix(), lesson().strokes, 0, {});
    return plan;
}

void BM_PenTapTenMinutesStereo(benchmark::State& state)
{
    const Lesson& l = lesson();
    const std::vector<AudioSegment> narration { { "audio/narration.wav", 0 } };
    const std::int64_t transforms = transformsMade(gainPlan(), l.frames, 2);
    bool fellBack = false;
    double total = 0;
    int runs = 0;
    bench::runPairs(
        state,
        { "pen-tap suppression, 10 min stereo (whole entry)", "the FFTW transforms its resynthesis makes",
            bench::Ratio::cost },
        [&] {
            std::error_code ec;
            fs::remove_all(l.bundle / "tap-reduced", ec);
            const auto t0 = std::chrono::steady_clock::now();
            const auto result
                = WritingNoiseSuppressor::process(narration, std::nullopt, l.bundle, l.strokes, 0, kSeconds);
            fellBack |= result == narration;
            const double s = seconds(t0);
            total += s;
            ++runs;
            return s;
        },
        [&] { return fftwTransforms(transforms); });
    if (fellBack)
        state.SkipWithError("pen-tap suppression fell back to the plain narration");
    if (runs > 0)
        state.counters["realtime_factor"] = kSeconds * runs / total;
}

void BM_ResynthesisTenMinutesStereo(benchmark::State& state)
{
    const SampleFile& mix = workspaceMix();
    const auto& plan = gainPlan();
    const std::int64_t transforms = transformsMade(plan, lesson().frames, 2);
    state.counters["transformed_share"]
        = double(transforms) / double(2 * pentap::analysisFrameCount(lesson().frames));
    bench::runPairs(
        state,
        { "pen-tap spectral step, 10 min stereo", "the FFTW transforms it makes", bench::Ratio::cost, 1.5 },
        [&] {
            double sink = 0;
            const auto t0 = std::chrono::steady_clock::now();
            pentap::applyGains(mix, plan, [&](const float* s, std::int64_t n) { sink += s[n - 1]; }, {});
            benchmark::DoNotOptimize(sink);
            return seconds(t0);
        },
        [&] { return fftwTransforms(transforms); });
}

BENCHMARK(BM_PenTapTenMinutesStereo)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_ResynthesisTenMinutesStereo)->Apply([](auto* b) { bench::pairs(b); });

} // namespace

int main(int argc, char** argv)
{
    const int rc = bench::runBenchmarks(argc, argv);
    std::error_code ec;
    fs::remove_all(lesson().bundle, ec);
    return rc;
}
