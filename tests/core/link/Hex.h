/*
 * Turns bytes into lowercase hex and back, so tests can compare binary data as text and pass it to
 * other programs.
 */
#pragma once
// Hexadecimal text for test fixtures.

#include "core/support/Base64.h"

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace glyphory::test {

inline std::string hex(std::span<const std::uint8_t> bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

inline Bytes unhex(std::string_view text)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        // Uppercase digits end up here too, since only what `hex` writes is accepted.
        throw std::invalid_argument("not a hex digit");
    };
    Bytes out;
    // Reads whole pairs: "2b0" gives the single byte 0x2b.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
    return out;
}

} // namespace glyphory::test
