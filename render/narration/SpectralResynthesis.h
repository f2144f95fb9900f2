#pragma once
// Applies a gain plan to the decoded mix with a short-time Fourier transform: periodic Hann
// window of 2048 samples, hop 512, four crossover-blended band gains per bin, inverse
// transform, the same window again, overlap-add. The four squared windows over any sample sum
// to 1.5 exactly, so unity gains give the input back (to float rounding); the padded frame grid
// of TapFingerprint.h makes that hold at the first and last samples too.
//
// The mix is processed a piece at a time straight from its workspace file, every channel alike;
// each piece sums exactly the frames that reach it, in the same order, so the result does not
// depend on the piece size. Output goes to a sink in interleaved pieces, front to back.
//
// FFTW plans are made once per process under one lock (FFTW's planner is not thread-safe) and
// then only executed on each caller's own buffers, which any thread may do at the same time.

#include "render/narration/TapFingerprint.h"

#include <fftw3.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

namespace glyphory::pentap {

// 1 s: a piece's buffers stay in the processor's cache through the passes over them (30 s
// pieces ran from memory and cost more than the transforms); the frames at the seams, made
// for both pieces, are about 4% more transforms.
constexpr std::int64_t kChunkFrames = 48000;
constexpr int kBins = kFrameSize / 2 + 1; // 0 … 1024; 1024 is the Nyquist bin

// The lock every FFTW planner call in this process takes.
std::mutex& fftwPlannerLock();

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
template<typename T> using FftwBuffer = std::unique_ptr<T[], FftwFree>;
// SIMD-aligned storage for `count` items, as the shared plans expect. Throws std::bad_alloc.
FftwBuffer<float> makeRealBuffer(std::size_t count);
FftwBuffer<fftwf_complex> makeComplexBuffer(std::size_t count);

struct FftwPlanDestroy {
    void operator()(fftwf_plan p) const; // takes the planner lock
};
using FftwPlan = std::unique_ptr<std::remove_pointer_t<fftwf_plan>, FftwPlanDestroy>;

// The 2048-point real forward and inverse plans, made on first use and kept for the process.
struct FftPlans {
    FftwPlan forward; // 2048 reals → 1025 complex bins
    FftwPlan inverse; // 1025 complex bins → 2048 reals, scaled by 2048 (unnormalised)
    // None when FFTW could not plan them; the caller then passes the mix through unchanged.
    static const FftPlans* shared();
};

// Per-bin weights of the four bands (crossovers at 1, 3 and 8 kHz, ±150 Hz raised-cosine
// steps); the weights of one bin sum to 1. Built once.
const std::array<std::array<float, 4>, kBins>& bandWeights();

using FrameSink = std::function<void(const float* interleaved, std::int64_t frames)>;

// The mix with the plan applied. Frames past the plan's end pass at unity.
void applyGains(const SampleFile& mix, const GainPlan& plan, const FrameSink& sink,
    const std::stop_token& stop, std::int64_t chunkFrames = kChunkFrames);
// The mix unchanged, in the same pieces.
void copyMix(const SampleFile& mix, const FrameSink& sink, const std::stop_token& stop,
    std::int64_t chunkFrames = kChunkFrames);

} // namespace glyphory::pentap
