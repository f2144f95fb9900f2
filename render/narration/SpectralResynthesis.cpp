#include "render/narration/SpectralResynthesis.h"

#include <cmath>
#include <new>
#include <numbers>

namespace glyphory::pentap {

namespace {

constexpr double kBinHz = 48000.0 / kFrameSize; // 23.4375

double crossover(double f, double edge)
{
    constexpr double half = 150;
    if (f <= edge - half)
        return 0;
    if (f >= edge + half)
        return 1;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * (f - (edge - half)) / (2 * half));
}

const std::array<float, kFrameSize>& hannWindow()
{
    static const auto window = [] {
        std::array<float, kFrameSize> w {};
        for (int n = 0; n < kFrameSize; ++n)
            w[std::size_t(n)] = float(0.5 * (1 - std::cos(2 * std::numbers::pi * n / kFrameSize)));
        return w;
    }();
    return window;
}

// FFTW's inverse is unnormalised: a forward and inverse pair scales by N (not 2N), and the
// four squared windows over a sample add up to 1.5.
constexpr float kSynthesisScale = float(1.0 / (kFrameSize * 1.5));

} // namespace

std::mutex& fftwPlannerLock()
{
    static std::mutex lock;
    return lock;
}

FftwBuffer<float> makeRealBuffer(std::size_t count)
{
    auto* p = static_cast<float*>(fftwf_malloc(sizeof(float) * count));
    if (!p)
        throw std::bad_alloc();
    return FftwBuffer<float>(p);
}

FftwBuffer<fftwf_complex> makeComplexBuffer(std::size_t count)
{
    auto* p = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * count));
    if (!p)
        throw std::bad_alloc();
    return FftwBuffer<fftwf_complex>(p);
}

void FftwPlanDestroy::operator()(fftwf_plan p) const
{
    std::lock_guard guard(fftwPlannerLock());
    fftwf_destroy_plan(p);
}

const FftPlans* FftPlans::shared()
{
    static const FftPlans plans = [] {
        auto real = makeRealBuffer(kFrameSize);
        auto bins = makeComplexBuffer(kBins);
        FftPlans p;
        std::lock_guard guard(fftwPlannerLock());
        // Measured once per process; the buffers only serve the measuring.
        p.forward.reset(fftwf_plan_dft_r2c_1d(kFrameSize, real.get(), bins.get(), FFTW_MEASURE));
        p.inverse.reset(fftwf_plan_dft_c2r_1d(kFrameSize, bins.get(), real.get(), FFTW_MEASURE));
        return p;
    }();
    return plans.forward && plans.inverse ? &plans : nullptr;
}

const std::array<std::array<float, 4>, kBins>& bandWeights()
{
    static const auto table = [] {
        std::array<std::array<float, 4>, kBins> t {};
        for (int k = 0; k < kBins; ++k) {
            const double f = k * kBinHz;
            const double r1 = crossover(f, 1000), r2 = crossover(f, 3000), r3 = crossover(f, 8000);
            t[std::size_t(k)]
                = { float(1 - r1), float(r1 * (1 - r2)), float(r1 * r2 * (1 - r3)), float(r1 * r2 * r3) };
        }
        return t;
    }();
    return table;
}

void copyMix(
    const SampleFile& mix, const FrameSink& sink, const std::stop_token& stop, std::int64_t chunkFrames)
{
    chunkFrames = std::max<std::int64_t>(1, chunkFrames);
    std::vector<float> buffer;
    for (std::int64_t b = 0; b < mix.frames(); b += chunkFrames) {
        throwIfCancelled(stop);
        const std::int64_t n = std::min(chunkFrames, mix.frames() - b);
        buffer.resize(std::size_t(n * mix.channels()));
        mix.readPadded(b, n, buffer.data());
        sink(buffer.data(), n);
    }
}

void applyGains(const SampleFile& mix, const GainPlan& plan, const FrameSink& sink,
    const std::stop_token& stop, std::int64_t chunkFrames)
{
    chunkFrames = std::max<std::int64_t>(1, chunkFrames);
    const FftPlans* plans = FftPlans::shared();
    if (!plans) {
        copyMix(mix, sink, stop, chunkFrames);
        return;
    }
    const auto& window = hannWindow();
    const auto& weights = bandWeights();
    const int channels = mix.channels();
    const std::int64_t count = analysisFrameCount(mix.frames());

    auto real = makeRealBuffer(kFrameSize);
    auto bins = makeComplexBuffer(kBins);
    std::array<float, kBins> gain {};
    std::vector<float> input;
    std::vector<float> output;

    for (std::int64_t b = 0; b < mix.frames(); b += chunkFrames) {
        throwIfCancelled(stop);
        const std::int64_t c = std::min(b + chunkFrames, mix.frames());
        // The frames whose window [512k − 1536, 512k + 512) reaches into [b, c).
        const std::int64_t first = b >= kHop ? (b - kHop) / kHop + 1 : 0;
        const std::int64_t last = std::min(count - 1, (c + kFrameSize - 1) / kHop - 1);
        const std::int64_t from = analysisFrameStart(first);
        const std::int64_t span = analysisFrameStart(last) + kFrameSize - from;
        input.resize(std::size_t(span * channels));
        mix.readPadded(from, span, input.data());
        output.assign(std::size_t((c - b) * channels), 0.0f);

        for (std::int64_t k = first; k <= last; ++k) {
            const BandGains g
                = std::size_t(k) < plan.size() ? plan[std::size_t(k)] : BandGains { 1, 1, 1, 1 };
            for (int bin = 0; bin < kBins; ++bin) {
                const auto& w = weights[std::size_t(bin)];
                gain[std::size_t(bin)] = w[0] * g[0] + w[1] * g[1] + w[2] * g[2] + w[3] * g[3];
            }
            const std::int64_t start = analysisFrameStart(k);
            const std::int64_t n0 = std::max<std::int64_t>(0, b - start);
            const std::int64_t n1 = std::min<std::int64_t>(kFrameSize, c - start);
            for (int ch = 0; ch < channels; ++ch) {
                const float* x = input.data() + (start - from) * channels + ch;
                for (int n = 0; n < kFrameSize; ++n)
                    real[std::size_t(n)] = x[n * channels] * window[std::size_t(n)];
                fftwf_execute_dft_r2c(plans->forward.get(), real.get(), bins.get());
                for (int bin = 0; bin < kBins; ++bin) {
                    bins[std::size_t(bin)][0] *= gain[std::size_t(bin)];
                    bins[std::size_t(bin)][1] *= gain[std::size_t(bin)];
                }
                fftwf_execute_dft_c2r(plans->inverse.get(), bins.get(), real.get());
                float* y = output.data() + (start + n0 - b) * channels + ch;
                for (std::int64_t n = n0; n < n1; ++n, y += channels)
                    *y += real[std::size_t(n)] * kSynthesisScale * window[std::size_t(n)];
            }
        }
        sink(output.data(), c - b);
    }
}

} // namespace glyphory::pentap
