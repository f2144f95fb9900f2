#include "render/narration/LookAheadLimiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace glyphory {

LookAheadLimiter::LookAheadLimiter(int channels, double sampleRate, float gain, float ceiling)
    : m_channels(channels)
    , m_lookAhead(static_cast<std::size_t>(std::max(1.0, std::trunc(0.005 * sampleRate))))
    , m_gain(gain)
    , m_ceiling(ceiling)
    , m_release(static_cast<float>(std::exp(-1.0 / (0.05 * sampleRate))))
    , m_attackRest(1.0f - m_release)
    , m_ring((m_lookAhead + 1) * static_cast<std::size_t>(channels), 0.0f)
    , m_blockPeaks(m_lookAhead + 1, 0.0f)
    , m_previousSuffix(m_lookAhead + 1, 0.0f)
{ }

std::size_t LookAheadLimiter::process(const float* const* planes, std::size_t frames, float* out)
{
    return run(planes, frames, out);
}

std::size_t LookAheadLimiter::flush(float* out)
{
    return run(nullptr, m_lookAhead, out);
}

std::size_t LookAheadLimiter::run(const float* const* planes, std::size_t frames, float* out)
{
    // The state lives in locals for the loop: stores to `out` could otherwise alias the members
    // and force a reload of each one on every frame.
    //
    // The loudest peak of the window o … i (i = o + W - 1, W = lookAhead + 1) comes from blocks
    // of W frames: o's block is complete by frame i, so the window is the tail of that block
    // (its suffix maxima, kept from when it completed) plus the head of the current block (a
    // running maximum). Branch-free and a constant few operations per frame, where a monotonic
    // queue pays a mispredicted branch for nearly every frame of speech.
    const auto channels = static_cast<std::size_t>(m_channels);
    const std::size_t width = m_lookAhead + 1;
    const float gain = m_gain;
    const float ceiling = m_ceiling;
    const float release = m_release;
    const float rest = m_attackRest;
    float current = m_current;
    std::uint64_t index = m_index;
    std::size_t position = m_position;
    float head = m_headPeak;
    float* ring = m_ring.data();
    float* peaks = m_blockPeaks.data();
    float* tail = m_previousSuffix.data();

    std::size_t written = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        float* slot = ring + position * channels;
        float peak = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
            const float y = planes ? planes[c][f] * gain : 0.0f;
            slot[c] = y;
            peak = std::max(peak, std::fabs(y));
        }
        peaks[position] = peak;
        head = position == 0 ? peak : std::max(head, peak);
        const bool blockDone = position + 1 == width;
        const bool emit = index >= m_lookAhead;
        ++index;
        if (emit) {
            // Output frame i - lookAhead sits in the slot after the one just written.
            const std::size_t delayedPosition = blockDone ? 0 : position + 1;
            const float loudest = blockDone ? head : std::max(tail[delayedPosition], head);
            const float target
                = loudest > std::numeric_limits<float>::min() ? std::min(1.0f, ceiling / loudest) : 1.0f;
            current = std::min(current * release + rest, target);
            const float* delayed = ring + delayedPosition * channels;
            float* o = out + written * channels;
            // The clamp only absorbs a last-bit rounding of ceiling / loudest × sample.
            for (std::size_t c = 0; c < channels; ++c)
                o[c] = std::clamp(delayed[c] * current, -ceiling, ceiling);
            ++written;
        }
        if (blockDone) {
            float suffix = 0.0f;
            for (std::size_t k = width; k-- > 0;)
                tail[k] = suffix = std::max(suffix, peaks[k]);
            position = 0;
        } else {
            ++position;
        }
    }
    m_current = current;
    m_index = index;
    m_position = position;
    m_headPeak = head;
    return written;
}

} // namespace glyphory
