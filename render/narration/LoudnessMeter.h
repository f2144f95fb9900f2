#pragma once
// Integrated loudness (BS.1770): K-weighted frame energies summed over channels, 400 ms blocks
// every 100 ms, an absolute gate at -70 LUFS and a relative gate 10 LU under the mean.
//
// Feed it blocks of planar float samples in order with add(), then read integratedLoudness().
// Memory: one block of frame energies plus one power per 100 ms. One thread at a time.

#include "render/narration/NarrationNormalizer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glyphory {

class LoudnessMeter {
public:
    // `channels` ≥ 1, `sampleRate` > 0 (checked by the caller that read them from a file).
    LoudnessMeter(int channels, double sampleRate);

    std::size_t blockFrames() const { return m_blockFrames; }
    std::size_t hopFrames() const { return m_hopFrames; }

    void add(const float* const* planes, std::size_t frames);

    // LUFS, or -infinity when nothing passes the gates (silence, or no frames at all).
    double integratedLoudness() const;

private:
    struct Stages {
        NarrationNormalizer::Biquad shelf;
        NarrationNormalizer::Biquad highPass;
    };
    std::vector<Stages> m_stages;
    std::size_t m_blockFrames;
    std::size_t m_hopFrames;
    std::vector<double> m_ring; // the last block's frame energies
    std::vector<double> m_energies; // scratch for one add()
    std::vector<double> m_blockPowers;
    double m_running = 0; // sum of the ring
    double m_total = 0; // sum of every frame energy, for files shorter than one block
    std::uint64_t m_frames = 0;
    std::size_t m_slot = 0; // ring position of the next frame
    std::size_t m_untilBlock = 0; // frames until the next block ends
};

} // namespace glyphory
