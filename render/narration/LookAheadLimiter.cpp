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
    , m_queue(m_lookAhead + 1)
{
}

std::size_t LookAheadLimiter::process(const float* const* planes, std::size_t frames, float* out)
{
    const std::size_t slots = m_lookAhead + 1;
    const auto channels = static_cast<std::size_t>(m_channels);
    std::size_t written = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        float* slot = m_ring.data() + (m_index % slots) * channels;
        float peak = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
            const float y = planes[c][i] * m_gain;
            slot[c] = y;
            peak = std::max(peak, std::fabs(y));
        }
        if (push(peak, out + written * channels))
            ++written;
    }
    return written;
}

std::size_t LookAheadLimiter::flush(float* out)
{
    const std::size_t slots = m_lookAhead + 1;
    const auto channels = static_cast<std::size_t>(m_channels);
    std::size_t written = 0;
    for (std::size_t i = 0; i < m_lookAhead; ++i) {
        std::fill_n(m_ring.data() + (m_index % slots) * channels, channels, 0.0f);
        if (push(0.0f, out + written * channels))
            ++written;
    }
    return written;
}

bool LookAheadLimiter::push(float peak, float* out)
{
    const std::size_t capacity = m_queue.size();
    const std::uint64_t i = m_index;
    // Drop peaks that have left the window o … i.
    while (m_size > 0 && m_queue[m_head].index + m_lookAhead < i) {
        m_head = (m_head + 1) % capacity;
        --m_size;
    }
    while (m_size > 0 && m_queue[(m_head + m_size - 1) % capacity].value <= peak)
        --m_size;
    m_queue[(m_head + m_size) % capacity] = Peak{peak, i};
    ++m_size;
    ++m_index;
    if (i < m_lookAhead)
        return false;

    const std::uint64_t o = i - m_lookAhead;
    const float loudest = m_queue[m_head].value;
    const float target = loudest > std::numeric_limits<float>::min() ? std::min(1.0f, m_ceiling / loudest) : 1.0f;
    m_current = std::min(m_current * m_release + m_attackRest, target);
    const auto channels = static_cast<std::size_t>(m_channels);
    const float* slot = m_ring.data() + (o % (m_lookAhead + 1)) * channels;
    // The clamp only absorbs a last-bit rounding of ceiling / loudest × sample.
    for (std::size_t c = 0; c < channels; ++c)
        out[c] = std::clamp(slot[c] * m_current, -m_ceiling, m_ceiling);
    return true;
}

}  // namespace glyphory
