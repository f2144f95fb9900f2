/*
 * Converts 16 raw bytes to and from the hyphenated text form, and draws new identifiers from the
 * kernel. Bytes keep the order in which they are written, so parse and toString undo each other
 * apart from letter case.
 */
#include "core/support/Uuid.h"

#include "core/support/Hex.h"

#include <stdexcept>
#include <sys/random.h>

namespace glyphory {

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    Uuid u;
    int byte = 0;
    // The groups hold 8, 4, 4, 4 and 12 digits, all even, so a digit pair can't straddle a hyphen
    // and i + 1 reaches at most 35.
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexDigitValue(text[i]);
        const int lo = hexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        u.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return u;
}

Uuid Uuid::random()
{
    Uuid u;
    std::size_t got = 0;
    while (got < u.bytes.size()) {
        const ssize_t n = ::getrandom(u.bytes.data() + got, u.bytes.size() - got, 0);
        if (n < 0)
            throw std::runtime_error("The system's random source failed.");
        got += static_cast<std::size_t>(n);
    }
    // The low bits stay random while the version is forced in: 0xAB becomes 0x4B here. In byte 8
    // the top two bits mark the variant, so 0xFF becomes 0xBF.
    u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
    u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
    return u;
}

std::string Uuid::toString() const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

bool Uuid::isNull() const
{
    for (auto b : bytes)
        if (b != 0)
            return false;
    return true;
}

} // namespace glyphory
