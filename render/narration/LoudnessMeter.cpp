/*
 * Filters each channel, sums the squares into one energy per frame, and slides a window over these
 * energies to record the mean power of overlapping blocks. add() carries the filter states, the
 * ring and the countdown from call to call, so blocks may span calls of any size.
 * integratedLoudness() only reads what has been gathered and may be called between additions.
 */
#include "render/narration/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glyphory {
namespace {

// The block power that reads -70 LUFS.
constexpr double absoluteGate = 1.1724653045822981e-7;

// At least one frame, so the ring is never empty and the countdown to the next block never starts
// at 0. At 48 kHz, 0.4 s gives 19200 frames and 0.1 s gives 4800.
std::size_t framesOf(double seconds, double sampleRate)
{
    // std::lround rounds halves away from zero, as the block grid is defined.
    return static_cast<std::size_t>(std::max(1L, std::lround(seconds * sampleRate)));
}

} // namespace

// Computes the coefficients for the actual sample rate. The gain is 1 at the lowest frequencies
// and vh, about +4 dB, at the highest. Dividing by a0 makes the leading feedback coefficient 1,
// which is why Biquad has no field for it.
NarrationNormalizer::Biquad NarrationNormalizer::shelfStage(double fs)
{
    const double k = std::tan(5284.078578647628 / fs);
    const double q = 0.7071752369554196;
    const double vh = 1.5848647011308556;
    const double vb = 1.2587209302325617;
    const double a0 = 1 + k / q + k * k;
    Biquad b;
    b.b0 = (vh + vb * k / q + k * k) / a0;
    b.b1 = 2 * (k * k - vh) / a0;
    b.b2 = (vh - vb * k / q + k * k) / a0;
    b.a1 = 2 * (k * k - 1) / a0;
    b.a2 = (1 - k / q + k * k) / a0;
    return b;
}

NarrationNormalizer::Biquad NarrationNormalizer::highPassStage(double fs)
{
    const double k = std::tan(119.8061151453059 / fs);
    const double q = 0.5003270373238773;
    const double a0 = 1 + k / q + k * k;
    Biquad b;
    // These three sum to zero, so a constant offset in the signal is removed. Unlike the feedback
    // terms, they are not divided by a0.
    b.b0 = 1;
    b.b1 = -2;
    b.b2 = 1;
    b.a1 = 2 * (k * k - 1) / a0;
    b.a2 = (1 - k / q + k * k) / a0;
    return b;
}

// m_ring and m_untilBlock are built from m_blockFrames, so that member must stay declared before
// them.
LoudnessMeter::LoudnessMeter(int channels, double sampleRate)
    : m_stages(static_cast<std::size_t>(channels),
        Stages {
            NarrationNormalizer::shelfStage(sampleRate), NarrationNormalizer::highPassStage(sampleRate) })
    , m_blockFrames(framesOf(0.4, sampleRate))
    , m_hopFrames(framesOf(0.1, sampleRate))
    , m_ring(m_blockFrames, 0.0)
    , m_untilBlock(m_blockFrames)
{ }

void LoudnessMeter::add(const float* const* planes, std::size_t frames)
{
    if (m_energies.size() < frames)
        m_energies.resize(frames);
    double* e = m_energies.data();
    // Each filter is one long dependency chain; running two channels side by side lets the
    // processor overlap them. Filter state stays in registers across the block.
    std::size_t c = 0;
    if (m_stages.size() >= 2) {
        Stages a = m_stages[0];
        Stages b = m_stages[1];
        const float* x = planes[0];
        const float* y = planes[1];
        for (std::size_t i = 0; i < frames; ++i) {
            const double ka = a.highPass.process(a.shelf.process(static_cast<double>(x[i])));
            const double kb = b.highPass.process(b.shelf.process(static_cast<double>(y[i])));
            // Assigns rather than adds, which also clears what the previous call left in the
            // scratch buffer; the other branch does so with zeros.
            e[i] = ka * ka + kb * kb;
        }
        m_stages[0] = a;
        m_stages[1] = b;
        c = 2;
    } else {
        std::fill_n(e, frames, 0.0);
    }
    // Takes the channels after the first two, or the only channel of mono input. All channels
    // count with equal weight.
    for (; c < m_stages.size(); ++c) {
        Stages s = m_stages[c];
        const float* x = planes[c];
        for (std::size_t i = 0; i < frames; ++i) {
            const double k = s.highPass.process(s.shelf.process(static_cast<double>(x[i])));
            e[i] += k * k;
        }
        m_stages[c] = s;
    }

    // Locals, not members: stores through `e` could otherwise alias them on every frame.
    const double block = double(m_blockFrames);
    double running = m_running;
    double total = m_total;
    std::size_t slot = m_slot;
    std::size_t untilBlock = m_untilBlock;
    double* ring = m_ring.data();
    for (std::size_t i = 0; i < frames; ++i) {
        // Adds the newest energy and takes away the one leaving the window. The ring starts as
        // zeros, so the first block needs no special case.
        running += e[i] - ring[slot];
        ring[slot] = e[i];
        total += e[i];
        if (++slot == m_blockFrames)
            slot = 0;
        // Blocks end at frames N, N + H, N + 2H, …
        if (--untilBlock == 0) {
            // Repeated adding and subtracting can leave a tiny negative sum once loud sound gives
            // way to silence; a power must not go below 0.
            m_blockPowers.push_back(std::max(0.0, running / block));
            untilBlock = m_hopFrames;
        }
    }
    m_running = running;
    m_total = total;
    m_slot = slot;
    m_untilBlock = untilBlock;
    m_frames += frames;
}

double LoudnessMeter::integratedLoudness() const
{
    constexpr double none = -std::numeric_limits<double>::infinity();
    std::vector<double> shortFile;
    const std::vector<double>* powers = &m_blockPowers;
    // No block was completed, so the whole input counts as one block, averaged over its own
    // length.
    if (m_frames > 0 && m_frames < m_blockFrames) {
        shortFile.push_back(m_total / double(m_frames));
        powers = &shortFile;
    }
    double sum = 0;
    std::size_t count = 0;
    for (const double p : *powers)
        if (p >= absoluteGate) {
            sum += p;
            ++count;
        }
    if (count == 0)
        return none;
    // A tenth of the mean power is 10 LU below it. Powers 0.1, 0.1 and 0.001 have a mean of 0.067
    // and a gate of 0.0067, so the quiet block drops out and the result is 10 × log10(0.1) - 0.691
    // = -10.691.
    const double relativeGate = sum / double(count) / 10.0;
    double gatedSum = 0;
    std::size_t gated = 0;
    for (const double p : *powers)
        if (p >= absoluteGate && p >= relativeGate) {
            gatedSum += p;
            ++gated;
        }
    if (gated == 0)
        return none;
    return 10.0 * std::log10(gatedSum / double(gated)) - 0.691;
}

} // namespace glyphory
