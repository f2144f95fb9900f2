#include "core/link/session/PairingCode.h"

#include "core/link/crypto/LinkCrypto.h"
#include "core/wire/BigEndian.h"

#include <cstdint>
#include <cstdio>

namespace glyphory {

std::string drawPairingCode()
{
    // Bytes at or above the largest multiple of 10^6 below 2^32 are drawn again, so every code
    // is equally likely.
    constexpr std::uint32_t codes = 1'000'000;
    constexpr std::uint32_t fair = std::uint32_t(0xFFFFFFFFu / codes) * codes;
    std::uint32_t value = 0;
    do {
        const Bytes raw = crypto::randomBytes(4);
        value = bigEndian::read32(raw.data());
    } while (value >= fair);
    char text[16];
    std::snprintf(text, sizeof text, "%06u", unsigned(value % codes));
    return std::string(text);
}

} // namespace glyphory
