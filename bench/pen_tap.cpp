// Pen-tap suppression of 10 minutes of stereo narration with a tap every 1.5 s: the whole entry
// (decode into the workspace, tap lag, levels, gain plan, resynthesis, float WAV out) and the
// resynthesis alone. The anchor is the bare cost of the same number of 2048-point FFTW
// transforms (forward and inverse per channel and analysis frame) with the same plans, timed
// in the same run; the goal is to stay within 2x of it.

#include "render/narration/SpectralResynthesis.h"
#include "render/narration/TapFingerprint.h"
#include "render/narration/WritingNoiseSuppressor.h"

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

// The same number of bare forward and inverse transforms the resynthesis makes.
double fftwBound(std::int64_t frames, int channels)
{
    const auto* plans = pentap::FftPlans::shared();
    auto real = pentap::makeRealBuffer(pentap::kFrameSize);
    auto bins = pentap::makeComplexBuffer(pentap::kBins);
    for (int n = 0; n < pentap::kFrameSize; ++n)
        real[std::size_t(n)] = std::sin(0.01f * float(n));
    const std::int64_t transforms = pentap::analysisFrameCount(frames) * channels;
    const auto t0 = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < transforms; ++i) {
        fftwf_execute_dft_r2c(plans->forward.get(), real.get(), bins.get());
        fftwf_execute_dft_c2r(plans->inverse.get(), bins.get(), real.get());
        real[0] *= 1.0f / pentap::kFrameSize; // keep the values bounded and the loop honest
    }
    benchmark::DoNotOptimize(real[0]);
    return seconds(t0);
}

void BM_PenTapTenMinutesStereo(benchmark::State& state)
{
    const Lesson& l = lesson();
    const std::vector<AudioSegment> narration { { "audio/narration.wav", 0 } };
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove_all(l.bundle / "tap-reduced", ec);
        const auto t0 = std::chrono::steady_clock::now();
        const auto result
            = WritingNoiseSuppressor::process(narration, std::nullopt, l.bundle, l.strokes, 0, kSeconds);
        total += seconds(t0);
        ++runs;
        if (result == narration) {
            state.SkipWithError("pen-tap suppression fell back to the plain narration");
            return;
        }
    }
    const double ours = total / runs;
    const double bound = fftwBound(l.frames, 2);
    state.counters["realtime_factor"] = kSeconds / ours;
    state.counters["fftw_bound_s"] = bound;
    state.counters["ratio_vs_fftw"] = ours / bound;
}

void BM_ResynthesisTenMinutesStereo(benchmark::State& state)
{
    const Lesson& l = lesson();
    const fs::path raw = l.bundle / "mix.f32";
    {
        SF_INFO info {};
        SNDFILE* in = sf_open((l.bundle / "audio/narration.wav").c_str(), SFM_READ, &info);
        std::vector<float> samples(std::size_t(info.frames) * 2);
        sf_readf_float(in, samples.data(), info.frames);
        sf_close(in);
        FILE* out = std::fopen(raw.c_str(), "wb");
        std::fwrite(samples.data(), sizeof(float), samples.size(), out);
        std::fclose(out);
    }
    const SampleFile mix = SampleFile::open(raw, 2);
    const auto plan = pentap::planGains(mix, l.strokes, 0, {});
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        double sink = 0;
        const auto t0 = std::chrono::steady_clock::now();
        pentap::applyGains(mix, plan, [&](const float* s, std::int64_t n) { sink += s[n - 1]; }, {});
        total += seconds(t0);
        ++runs;
        benchmark::DoNotOptimize(sink);
    }
    const double ours = total / runs;
    const double bound = fftwBound(l.frames, 2);
    state.counters["realtime_factor"] = kSeconds / ours;
    state.counters["fftw_bound_s"] = bound;
    state.counters["ratio_vs_fftw"] = ours / bound;
}

BENCHMARK(BM_PenTapTenMinutesStereo)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ResynthesisTenMinutesStereo)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(lesson().bundle, ec);
    return 0;
}
