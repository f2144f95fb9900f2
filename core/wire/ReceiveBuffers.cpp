#include "core/wire/ReceiveBuffers.h"

#include <algorithm>

namespace glyphory {

Bytes ReceiveBuffers::take(std::size_t size)
{
    Bytes buffer;
    {
        std::lock_guard guard(m_lock);
        const auto fits = std::find_if(
            m_kept.rbegin(), m_kept.rend(), [size](const Bytes& kept) { return kept.capacity() >= size; });
        if (fits != m_kept.rend()) {
            buffer = std::move(*fits);
            m_kept.erase(std::next(fits).base());
        }
    }
    // A little room beyond the size: the next body of a stream is often a few bytes longer
    // (a JSON chunk's offset has another digit) and still fits.
    if (buffer.capacity() < size)
        buffer.reserve(size + size / 64);
    // Shrinking writes nothing; growing within the capacity zeroes only the difference.
    buffer.resize(size);
    return buffer;
}

void ReceiveBuffers::giveBack(Bytes buffer)
{
    if (buffer.capacity() < minBytes)
        return;
    std::lock_guard guard(m_lock);
    if (m_kept.size() < maxKept)
        m_kept.push_back(std::move(buffer));
}

} // namespace glyphory
