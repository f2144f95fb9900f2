#include "render/narration/LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glyphory {
namespace {

// The block power that reads -70 LUFS.
constexpr double absoluteGate = 1.1724653045822981e-7;

std::size_t framesOf(double seconds, double sampleRate)
{
    // std::lround rounds halves away from zero, as the block grid is defined.
    return static_cast<std::size_t>(std::max(1L, std::lround(seconds * sampleRate)));
}

}  // namespace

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
    b.b0 = 1;
    b.b1 = -2;
    b.b2 = 1;
    b.a1 = 2 * (k * k - 1) / a0;
    b.a2 = (1 - k / q + k * k) / a0;
    return b;
}

LoudnessMeter::LoudnessMeter(int channels, double sampleRate)
    : m_stages(static_cast<std::size_t>(channels),
               Stages{NarrationNormalizer::shelfStage(sampleRate), NarrationNormalizer::highPassStage(sampleRate)})
    , m_blockFrames(framesOf(0.4, sampleRate))
    , m_hopFrames(framesOf(0.1, sampleRate))
    , m_ring(m_blockFrames, 0.0)
{
}

void LoudnessMeter::add(const float* const* planes, std::size_t frames)
{
    if (m_energies.size() < frames)
        m_energies.resize(frames);
    std::fill_n(m_energies.begin(), frames, 0.0);
    // Channel by channel keeps each filter's state in registers across the block.
    for (std::size_t c = 0; c < m_stages.size(); ++c) {
        Stages s = m_stages[c];
        const float* x = planes[c];
        double* e = m_energies.data();
        for (std::size_t i = 0; i < frames; ++i) {
            const double y = s.highPass.process(s.shelf.process(static_cast<double>(x[i])));
            e[i] += y * y;
        }
        m_stages[c] = s;
    }
    const std::uint64_t block = m_blockFrames;
    const std::uint64_t hop = m_hopFrames;
    std::size_t slot = static_cast<std::size_t>(m_frames % block);
    for (std::size_t i = 0; i < frames; ++i) {
        const double e = m_energies[i];
        m_running += e - m_ring[slot];
        m_ring[slot] = e;
        m_total += e;
        ++m_frames;
        if (++slot == block)
            slot = 0;
        if (m_frames >= block && (m_frames - block) % hop == 0)
            m_blockPowers.push_back(std::max(0.0, m_running / double(block)));
    }
}

double LoudnessMeter::integratedLoudness() const
{
    constexpr double none = -std::numeric_limits<double>::infinity();
    std::vector<double> shortFile;
    const std::vector<double>* powers = &m_blockPowers;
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

}  // namespace glyphory
