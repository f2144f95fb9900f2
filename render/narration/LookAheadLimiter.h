#pragma once
// The narration's peak limiter: applies one fixed gain, then looks 5 ms ahead so that the gain
// is already down when a peak arrives, exactly far enough to put that peak at the ceiling, and
// recovers toward 1 with a 50 ms time constant. Output frames line up with input frames (the
// look-ahead delay is taken back by flush()), so nothing shifts in time.
//
// All arithmetic is 32-bit float, as the output is 16-bit anyway. Fixed storage: a ring of
// look-ahead + 1 frames and two blocks of as many peaks. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glyphory {

class LookAheadLimiter {
public:
    // `channels` ≥ 1, `sampleRate` > 0, `gain` finite.
    LookAheadLimiter(int channels, double sampleRate, float gain, float ceiling);

    std::size_t lookAhead() const { return m_lookAhead; }

    // Takes `frames` planar input frames and writes the frames that come out, interleaved, to
    // `out` (room for `frames` frames); returns how many (fewer at the start: the look-ahead).
    std::size_t process(const float* const* planes, std::size_t frames, float* out);

    // Pushes look-ahead frames of silence so the last input frames come out; `out` needs room
    // for lookAhead() frames. Returns the number of frames written.
    std::size_t flush(float* out);

private:
    // Takes `frames` input frames (silence when `planes` is null); returns the frames written.
    std::size_t run(const float* const* planes, std::size_t frames, float* out);

    int m_channels;
    std::size_t m_lookAhead;
    float m_gain;
    float m_ceiling;
    float m_release;
    float m_attackRest; // 1 - release
    float m_current = 1.0f;
    std::uint64_t m_index = 0;
    std::vector<float> m_ring; // (lookAhead + 1) × channels gained samples
    std::vector<float> m_blockPeaks; // peaks of the current block of lookAhead + 1 frames
    std::vector<float> m_previousSuffix; // loudest peak from each position to the end of the last block
    std::size_t m_position = 0; // position of the next frame in its block (and ring slot)
    float m_headPeak = 0.0f; // loudest peak of the current block so far
};

} // namespace glyphory
