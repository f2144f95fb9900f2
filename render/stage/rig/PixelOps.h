#pragma once
// Premultiplied ARGB32 pixels as 32-bit words, two channels per 16-bit lane pair, the way
// Qt's raster engine does its arithmetic: scaling, interpolation and source-over.

#include "core/support/Sanitizers.h"

#include <cstdint>

// A row kernel in an AVX2 and a plain copy, picked by the loader where the processor has AVX2.
// Under ThreadSanitizer only the plain copy: the loader runs the picking code before the
// sanitizer's runtime is up, and that code, built with it, crashes the program before main.
#if defined(GLYPHORY_THREAD_SANITIZER)
#define GLYPHORY_AVX2_CLONES
#else
#define GLYPHORY_AVX2_CLONES [[gnu::target_clones("avx2", "default")]]
#endif

namespace glyphory::pixelops {

inline uint32_t byteMul(uint32_t x, uint32_t a) // a in 0…255
{
    uint32_t t = (x & 0xff00ffu) * a;
    t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
    t &= 0xff00ffu;
    x = ((x >> 8) & 0xff00ffu) * a;
    x = (x + ((x >> 8) & 0xff00ffu) + 0x800080u);
    x &= 0xff00ff00u;
    return x | t;
}

inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t t) // t in 0…256
{
    const uint32_t s = 256 - t;
    // Rounded, not truncated: each lane stays below 2^16 (255 × 256 + 128).
    const uint32_t rb = (((a & 0xff00ffu) * s + (b & 0xff00ffu) * t + 0x800080u) >> 8) & 0xff00ffu;
    const uint32_t ag = (((a >> 8) & 0xff00ffu) * s + ((b >> 8) & 0xff00ffu) * t + 0x800080u) & 0xff00ff00u;
    return rb | ag;
}

inline void blendOver(uint32_t& d, uint32_t s)
{
    const uint32_t a = s >> 24;
    if (a == 255)
        d = s;
    else if (s)
        d = s + byteMul(d, 255 - a);
}

// Source-over of a row, without branches so the compiler vectorises it; the AVX2 copy is
// picked at run time where the processor has it. opacity in 0…255.
GLYPHORY_AVX2_CLONES inline void blendRow(uint32_t* d, const uint32_t* s, int n, uint32_t opacity)
{
    if (opacity == 255) {
        for (int x = 0; x < n; ++x)
            d[x] = s[x] + byteMul(d[x], 255 - (s[x] >> 24));
    } else {
        for (int x = 0; x < n; ++x) {
            const uint32_t p = byteMul(s[x], opacity);
            d[x] = p + byteMul(d[x], 255 - (p >> 24));
        }
    }
}

} // namespace glyphory::pixelops
