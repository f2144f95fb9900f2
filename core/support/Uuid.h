#pragma once
// A UUID as the tablet writes it: 36 characters, 8-4-4-4-12, upper-case on output,
// either case accepted on input.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace glyphory {

struct Uuid {
    std::array<std::uint8_t, 16> bytes {};

    // Parses the 36-character form strictly; anything else gives no value.
    static std::optional<Uuid> parse(std::string_view text);
    // A random (version 4) UUID from the system's random source.
    static Uuid random();

    std::string toString() const;
    bool isNull() const;

    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;
};

} // namespace glyphory

template<> struct std::hash<glyphory::Uuid> {
    std::size_t operator()(const glyphory::Uuid& u) const noexcept
    {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        for (int i = 0; i < 8; ++i) {
            a = (a << 8) | u.bytes[i];
            b = (b << 8) | u.bytes[8 + i];
        }
        return std::hash<std::uint64_t> {}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
