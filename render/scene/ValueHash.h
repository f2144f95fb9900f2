#pragma once
// Hash combining for the render value types that key caches. Doubles hash by value with 0 and
// -0 alike, matching their numeric equality.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace glyphory::valuehash {

inline std::size_t ofDouble(double v)
{
    if (v == 0)
        v = 0; // folds -0 into 0
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return std::hash<std::uint64_t> {}(bits);
}

inline void combine(std::size_t& seed, std::size_t h)
{
    seed ^= h + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

template<class... T> std::size_t of(const T&... parts)
{
    std::size_t seed = 0;
    (combine(seed,
         [](const auto& p) {
             using P = std::decay_t<decltype(p)>;
             if constexpr (std::is_floating_point_v<P>)
                 return ofDouble(static_cast<double>(p));
             else
                 return std::hash<P> {}(p);
         }(parts)),
        ...);
    return seed;
}

} // namespace glyphory::valuehash
