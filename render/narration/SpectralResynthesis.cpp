#include "render/narration/SpectralResynthesis.h"

#include "core/support/Sanitizers.h"

#include <cmath>
#include <new>
#include <numbers>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The per-sample loops, over whole frames and padded bin arrays, with unaliased arguments so
// the compiler can vectorise them; where the processor has AVX2 they run eight lanes wide
// (chosen once at load time; not under ThreadSanitizer, whose runtime is not up yet then).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(GLYPHORY_THREAD_SANITIZER)
#define GLYPHORY_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define GLYPHORY_WIDE_VECTORS
#endif
GLYPHORY_WIDE_VECTORS
void windowed(float* __restrict out, const float* __restrict x, const float* __restrict w)
{
    for (int n = 0; n < kFrameSize; ++n)
        out[n] = x[n] * w[n];
}

GLYPHORY_WIDE_VECTORS
void overlapAdd(float* __restrict y, const float* __restrict r, const float* __restrict w)
{
    for (int n = 0; n < kFrameSize; ++n)
        y[n] += r[n] * w[n];
}

constexpr int kPaddedBins = 1032;

// Interleaved frames into one buffer per channel, in one pass over the frames (a pass per
// channel over 30 s of strided samples cost as much as the transforms); stereo four frames at
// a time.
void deinterleave(const float* in, std::int64_t frames, int channels, std::vector<std::vector<float>>& out)
{
    std::int64_t i = 0;
#if defined(__SSE2__)
    if (channels == 2) {
        float* l = out[0].data();
        float* r = out[1].data();
        for (; i + 4 <= frames; i += 4) {
            const __m128 a = _mm_loadu_ps(in + 2 * i); // l0 r0 l1 r1
            const __m128 b = _mm_loadu_ps(in + 2 * i + 4); // l2 r2 l3 r3
            _mm_storeu_ps(l + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(r + i, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
    }
#endif
    for (; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            out[std::size_t(ch)][std::size_t(i)] = in[std::size_t(i * channels + ch)];
}

// The reverse of deinterleave, from `offset` into each channel's buffer.
void interleave(const std::vector<std::vector<float>>& in, std::int64_t offset, std::int64_t frames,
    int channels, float* out)
{
    std::int64_t i = 0;
#if defined(__SSE2__)
    if (channels == 2) {
        const float* l = in[0].data() + offset;
        const float* r = in[1].data() + offset;
        for (; i + 4 <= frames; i += 4) {
            const __m128 a = _mm_loadu_ps(l + i);
            const __m128 b = _mm_loadu_ps(r + i);
            _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(a, b));
            _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(a, b));
        }
    }
#endif
    for (; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            out[std::size_t(i * channels + ch)] = in[std::size_t(ch)][std::size_t(offset + i)];
}

GLYPHORY_WIDE_VECTORS
void scaleBins(float* __restrict z, const float* __restrict g)
{
    for (int i = 0; i < 2 * kPaddedBins; ++i)
        z[i] *= g[i];
}

GLYPHORY_WIDE_VECTORS
void binGains(float* __restrict out, const float* __restrict w0, const float* __restrict w1,
    const float* __restrict w2, const float* __restrict w3, const BandGains& g)
{
    const float g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3];
    for (int bin = 0; bin < kPaddedBins; ++bin) {
        const float v = w0[bin] * g0 + w1[bin] * g1 + w2[bin] * g2 + w3[bin] * g3;
        out[2 * bin] = v;
        out[2 * bin + 1] = v;
    }
}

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
    const int channels = mix.channels();
    const std::int64_t count = analysisFrameCount(mix.frames());

    auto analysis = makeRealBuffer(kFrameSize);
    auto synthesis = makeRealBuffer(kFrameSize); // window with the transform's and overlap's scale
    auto passing = makeRealBuffer(kFrameSize); // both windows and the overlap's scale, no transform
    for (int n = 0; n < kFrameSize; ++n) {
        const float w = hannWindow()[std::size_t(n)];
        analysis[std::size_t(n)] = w;
        synthesis[std::size_t(n)] = w * kSynthesisScale;
        passing[std::size_t(n)] = float(double(w) * w / 1.5);
    }
    std::array<FftwBuffer<float>, 4> weights { makeRealBuffer(kPaddedBins), makeRealBuffer(kPaddedBins),
        makeRealBuffer(kPaddedBins), makeRealBuffer(kPaddedBins) };
    for (int bin = 0; bin < kPaddedBins; ++bin)
        for (std::size_t band = 0; band < 4; ++band)
            weights[band][std::size_t(bin)] = bin < kBins ? bandWeights()[std::size_t(bin)][band] : 0.0f;
    auto gain = makeRealBuffer(2 * kPaddedBins); // one factor per real and imaginary part
    auto real = makeRealBuffer(kFrameSize);
    auto bins = makeComplexBuffer(kPaddedBins);
    std::fill_n(&bins[0][0], 2 * kPaddedBins, 0.0f);

    std::vector<float> interleaved;
    std::vector<std::vector<float>> input(static_cast<std::size_t>(channels));
    std::vector<std::vector<float>> summed(static_cast<std::size_t>(channels));
    std::vector<float> out;

    for (std::int64_t b = 0; b < mix.frames(); b += chunkFrames) {
        throwIfCancelled(stop);
        const std::int64_t c = std::min(b + chunkFrames, mix.frames());
        // The frames whose window [512k - 1536, 512k + 512) reaches into [b, c).
        const std::int64_t first = b >= kHop ? (b - kHop) / kHop + 1 : 0;
        const std::int64_t last = std::min(count - 1, (c + kFrameSize - 1) / kHop - 1);
        const std::int64_t from = analysisFrameStart(first);
        const std::int64_t span = analysisFrameStart(last) + kFrameSize - from;
        interleaved.resize(std::size_t(span * channels));
        mix.readPadded(from, span, interleaved.data());
        for (int ch = 0; ch < channels; ++ch) {
            input[std::size_t(ch)].resize(std::size_t(span));
            // Whole frames are summed over the span; only [b, c) of it is written out.
            summed[std::size_t(ch)].assign(std::size_t(span), 0.0f);
        }
        deinterleave(interleaved.data(), span, channels, input);

        for (std::int64_t k = first; k <= last; ++k) {
            const BandGains g
                = std::size_t(k) < plan.size() ? plan[std::size_t(k)] : BandGains { 1, 1, 1, 1 };
            const std::int64_t offset = analysisFrameStart(k) - from;
            if (g == BandGains { 1, 1, 1, 1 }) {
                // Unity in every band: the transform pair would give the frame back unchanged.
                for (int ch = 0; ch < channels; ++ch)
                    overlapAdd(summed[std::size_t(ch)].data() + offset,
                        input[std::size_t(ch)].data() + offset, passing.get());
                continue;
            }
            binGains(gain.get(), weights[0].get(), weights[1].get(), weights[2].get(), weights[3].get(), g);
            for (int ch = 0; ch < channels; ++ch) {
                windowed(real.get(), input[std::size_t(ch)].data() + offset, analysis.get());
                fftwf_execute_dft_r2c(plans->forward.get(), real.get(), bins.get());
                scaleBins(&bins[0][0], gain.get());
                fftwf_execute_dft_c2r(plans->inverse.get(), bins.get(), real.get());
                overlapAdd(summed[std::size_t(ch)].data() + offset, real.get(), synthesis.get());
            }
        }
        out.resize(std::size_t((c - b) * channels));
        interleave(summed, b - from, c - b, channels, out.data());
        sink(out.data(), c - b);
    }
}

} // namespace glyphory::pentap
