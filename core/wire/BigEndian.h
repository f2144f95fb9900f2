#pragma once
// Integers on the wire, most significant byte first: the frame header, the acknowledgement body
// and the sealed payload's counter and associated data all use these, and nothing else does its
// own shifting.

#include <cstdint>

namespace glyphory::bigEndian {

inline std::uint32_t read32(const std::uint8_t* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8)
        | std::uint32_t(p[3]);
}

inline std::uint64_t read64(const std::uint8_t* p)
{
    return (std::uint64_t(read32(p)) << 32) | read32(p + 4);
}

inline void write32(std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

inline void write64(std::uint8_t* p, std::uint64_t v)
{
    write32(p, static_cast<std::uint32_t>(v >> 32));
    write32(p + 4, static_cast<std::uint32_t>(v));
}

} // namespace glyphory::bigEndian
