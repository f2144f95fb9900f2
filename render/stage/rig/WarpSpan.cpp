#include "render/stage/rig/WarpSpan.h"

#include "render/stage/rig/PixelOps.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define GLYPHORY_WARP_AVX2 1
#endif

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace glyphory::warpspan {

namespace {

using namespace pixelops;

// The bilinear fetch of a sample whose taps reach past the image (those count as transparent).
[[gnu::noinline]] uint32_t fetchEdge(const Source& s, int iu, int iv, uint32_t tx, uint32_t ty)
{
    const auto at = [&](int x, int y) -> uint32_t {
        if (x < 0 || y < 0 || x >= s.width || y >= s.height)
            return 0;
        return reinterpret_cast<const uint32_t*>(s.bits + y * s.bytesPerLine)[x];
    };
    return lerp(lerp(at(iu, iv), at(iu + 1, iv), tx), lerp(at(iu, iv + 1), at(iu + 1, iv + 1), tx), ty);
}

bool fitsInt32(int64_t v)
{
    return v > std::numeric_limits<int32_t>::min() && v < std::numeric_limits<int32_t>::max();
}

[[gnu::always_inline]] inline uint32_t fetch(const Source& s, int64_t fu, int64_t fv)
{
    const int iu = int(fu >> 16), iv = int(fv >> 16);
    const uint32_t tx = uint32_t((fu >> 8) & 255), ty = uint32_t((fv >> 8) & 255);
    if (uint32_t(iu) < uint32_t(s.width - 1) && uint32_t(iv) < uint32_t(s.height - 1)) [[likely]] {
        const auto* r0 = reinterpret_cast<const uint32_t*>(s.bits + iv * s.bytesPerLine) + iu;
        const auto* r1 = reinterpret_cast<const uint32_t*>(s.bits + (iv + 1) * s.bytesPerLine) + iu;
        const uint32_t a = r0[0], b = r0[1], c = r1[0], d = r1[1];
        // Uniform taps are common (flat areas, transparent margins) and mix to themselves.
        if ((a | b | c | d) == 0)
            return 0;
        if (a == b && a == c && a == d)
            return a;
        return lerp(lerp(a, b, tx), lerp(c, d, tx), ty);
    }
    return fetchEdge(s, iu, iv, tx, ty);
}

[[gnu::always_inline]] inline void drawOne(uint32_t& d, const Source& s, int64_t fu, int64_t fv, uint32_t op)
{
    const uint32_t p = fetch(s, fu, fv);
    blendOver(d, op == 255 ? p : byteMul(p, op));
}

#ifdef GLYPHORY_WARP_AVX2

// Eight pixels at once in sixteen 16-bit lanes, two channels to a pixel: the same integer steps
// as pixelops' lerp, byteMul and blendOver, so the bytes match the scalar loop's. Weights come
// in both halves of each pixel's 32 bits.
[[gnu::target("avx2")]] inline __m256i lerp8(__m256i a, __m256i b, __m256i t)
{
    const __m256i low = _mm256_set1_epi32(0x00ff00ff);
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i s = _mm256_sub_epi16(_mm256_set1_epi16(256), t);
    __m256i rb = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_and_si256(a, low), s), _mm256_mullo_epi16(_mm256_and_si256(b, low), t));
    rb = _mm256_srli_epi16(_mm256_add_epi16(rb, half), 8);
    __m256i ag = _mm256_add_epi16(
        _mm256_mullo_epi16(_mm256_srli_epi16(a, 8), s), _mm256_mullo_epi16(_mm256_srli_epi16(b, 8), t));
    ag = _mm256_and_si256(_mm256_add_epi16(ag, half), _mm256_set1_epi32(int(0xff00ff00u)));
    return _mm256_or_si256(rb, ag);
}

[[gnu::target("avx2")]] inline __m256i byteMul8(__m256i x, __m256i a)
{
    const __m256i half = _mm256_set1_epi16(0x80);
    __m256i rb = _mm256_mullo_epi16(_mm256_and_si256(x, _mm256_set1_epi32(0x00ff00ff)), a);
    rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(rb, _mm256_srli_epi16(rb, 8)), half), 8);
    __m256i ag = _mm256_mullo_epi16(_mm256_srli_epi16(x, 8), a);
    ag = _mm256_and_si256(_mm256_add_epi16(_mm256_add_epi16(ag, _mm256_srli_epi16(ag, 8)), half),
        _mm256_set1_epi32(int(0xff00ff00u)));
    return _mm256_or_si256(rb, ag);
}

// A weight (0…256 in the low half of each 32 bits) copied into the high half.
[[gnu::target("avx2")]] inline __m256i bothHalves(__m256i w)
{
    return _mm256_or_si256(w, _mm256_slli_epi32(w, 16));
}

// Pixels `at` (0…15) of the 16 from `line`.
[[gnu::target("avx2")]] inline __m256i pick(const int* line, __m256i at)
{
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 8));
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, at), _mm256_permutevar8x32_epi32(high, at),
        _mm256_cmpgt_epi32(at, _mm256_set1_epi32(7)));
}

// One block of eight pixels from `out`: lane k samples (pu + k·du, pv + k·dv), whose 32-bit
// forms are `u` and `v`. Taps within 16 columns and three rows are picked from plain loads,
// taps inside the image are gathered, a block touching the edge goes pixel by pixel.
[[gnu::target("avx2")]] inline void block8(uint32_t* out, const Source& s, __m256i u, __m256i v, int64_t pu,
    int64_t pv, int64_t du, int64_t dv, uint32_t op)
{
    const auto* base = reinterpret_cast<const int*>(s.bits);
    const int stride = int(s.bytesPerLine / 4);
    const __m256i byte = _mm256_set1_epi32(255);
    const __m256i iu = _mm256_srai_epi32(u, 16), iv = _mm256_srai_epi32(v, 16);
    __m256i a, b, c, d;
    // Positions are linear, so the first and last pixel bound the block's taps.
    const int u0 = int(pu >> 16), u7 = int((pu + 7 * du) >> 16);
    const int v0 = int(pv >> 16), v7 = int((pv + 7 * dv) >> 16);
    const int left = std::min(u0, u7), top = std::min(v0, v7), bottom = std::max(v0, v7);
    if (std::max(u0, u7) - left <= 14 && left >= 0 && left + 16 <= s.width && bottom - top <= 1 && top >= 0
        && bottom < s.height - 1) {
        // Taps within 16 columns and three rows (a plane drawn near its own size, the
        // stage's common case): picked from plain loads, no gathers.
        const int* r0 = base + qsizetype(top) * stride + left;
        const __m256i first = _mm256_sub_epi32(iu, _mm256_set1_epi32(left));
        const __m256i next = _mm256_add_epi32(first, _mm256_set1_epi32(1));
        a = pick(r0, first);
        b = pick(r0, next);
        c = pick(r0 + stride, first);
        d = pick(r0 + stride, next);
        if (bottom > top) {
            // The lanes a row further down take their taps one row lower.
            const __m256i lower = _mm256_cmpgt_epi32(iv, _mm256_set1_epi32(top));
            const int* r2 = r0 + 2 * qsizetype(stride);
            a = _mm256_blendv_epi8(a, c, lower);
            b = _mm256_blendv_epi8(b, d, lower);
            c = _mm256_blendv_epi8(c, pick(r2, first), lower);
            d = _mm256_blendv_epi8(d, pick(r2, next), lower);
        }
    } else {
        // Unsigned: a negative index counts as past the far edge.
        const __m256i lastU = _mm256_set1_epi32(s.width - 2), lastV = _mm256_set1_epi32(s.height - 2);
        const __m256i inside = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(iu, lastU), iu),
            _mm256_cmpeq_epi32(_mm256_min_epu32(iv, lastV), iv));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(inside)) != 0xff) {
            for (int k = 0; k < 8; ++k)
                drawOne(out[k], s, pu + k * du, pv + k * dv, op);
            return;
        }
        const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iv, _mm256_set1_epi32(stride)), iu);
        a = _mm256_i32gather_epi32(base, at, 4);
        b = _mm256_i32gather_epi32(base + 1, at, 4);
        c = _mm256_i32gather_epi32(base + stride, at, 4);
        d = _mm256_i32gather_epi32(base + stride + 1, at, 4);
    }
    const __m256i tx = bothHalves(_mm256_and_si256(_mm256_srli_epi32(u, 8), byte));
    const __m256i ty = bothHalves(_mm256_and_si256(_mm256_srli_epi32(v, 8), byte));
    __m256i p = lerp8(lerp8(a, b, tx), lerp8(c, d, tx), ty);
    if (op != 255)
        p = byteMul8(p, bothHalves(_mm256_set1_epi32(int(op))));
    auto* at = reinterpret_cast<__m256i*>(out);
    const __m256i under = _mm256_loadu_si256(at);
    const __m256i keep = bothHalves(_mm256_sub_epi32(byte, _mm256_srli_epi32(p, 24)));
    _mm256_storeu_si256(at, _mm256_add_epi32(p, byteMul8(under, keep)));
}

// Positions are 32-bit here (draw() checks they fit).
[[gnu::target("avx2")]] void drawAvx2(
    uint32_t* row, int n, const Source& s, int64_t fu, int64_t fv, int64_t du, int64_t dv, uint32_t op)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Wrapping 32-bit arithmetic gives the exact positions, since every one used fits.
    __m256i u = _mm256_add_epi32(
        _mm256_set1_epi32(int32_t(fu)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(du))));
    __m256i v = _mm256_add_epi32(
        _mm256_set1_epi32(int32_t(fv)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(dv))));
    const __m256i stepU = _mm256_set1_epi32(int32_t(uint32_t(uint64_t(du) * 8)));
    const __m256i stepV = _mm256_set1_epi32(int32_t(uint32_t(uint64_t(dv) * 8)));
    int x = 0;
    for (; x + 8 <= n; x += 8, u = _mm256_add_epi32(u, stepU), v = _mm256_add_epi32(v, stepV))
        block8(row + x, s, u, v, fu + x * du, fv + x * dv, du, dv, op);
    for (; x < n; ++x)
        drawOne(row[x], s, fu + x * du, fv + x * dv, op);
}

// Steps of eight, each from its own start and increment; a step whose positions do not fit
// in 32 bits, and a shorter last step, go pixel by pixel.
[[gnu::target("avx2")]] void drawStepsAvx2(
    uint32_t* row, int n, const Source& s, const int64_t* fu, const int64_t* fv, uint32_t op)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int x = 0, k = 0; x < n; x += 8, ++k) {
        const int m = std::min(8, n - x);
        const int64_t du = (fu[k + 1] - fu[k]) / m, dv = (fv[k + 1] - fv[k]) / m;
        if (m == 8 && fitsInt32(fu[k]) && fitsInt32(fv[k]) && fitsInt32(fu[k] + 7 * du)
            && fitsInt32(fv[k] + 7 * dv)) {
            const __m256i u = _mm256_add_epi32(
                _mm256_set1_epi32(int32_t(fu[k])), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(du))));
            const __m256i v = _mm256_add_epi32(
                _mm256_set1_epi32(int32_t(fv[k])), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int32_t(dv))));
            block8(row + x, s, u, v, fu[k], fv[k], du, dv, op);
        } else {
            drawScalar(row + x, m, s, fu[k], fv[k], du, dv, op);
        }
    }
}

#endif

} // namespace

void drawScalar(
    uint32_t* row, int n, const Source& s, int64_t fu, int64_t fv, int64_t du, int64_t dv, uint32_t op)
{
    if (op == 255) {
        for (int x = 0; x < n; ++x, fu += du, fv += dv)
            blendOver(row[x], fetch(s, fu, fv));
    } else {
        for (int x = 0; x < n; ++x, fu += du, fv += dv)
            blendOver(row[x], byteMul(fetch(s, fu, fv), op));
    }
}

bool vectorised()
{
#ifdef GLYPHORY_WARP_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

void drawSteps(uint32_t* row, int n, const Source& s, const int64_t* fu, const int64_t* fv, uint32_t op)
{
#ifdef GLYPHORY_WARP_AVX2
    if (vectorised() && s.width >= 2 && s.height >= 2
        && s.bytesPerLine * qsizetype(s.height) < qsizetype(std::numeric_limits<int32_t>::max())) {
        drawStepsAvx2(row, n, s, fu, fv, op);
        return;
    }
#endif
    for (int x = 0, k = 0; x < n; x += 8, ++k) {
        const int m = std::min(8, n - x);
        drawScalar(row + x, m, s, fu[k], fv[k], (fu[k + 1] - fu[k]) / m, (fv[k + 1] - fv[k]) / m, op);
    }
}

void draw(uint32_t* row, int n, const Source& s, int64_t fu, int64_t fv, int64_t du, int64_t dv, uint32_t op)
{
#ifdef GLYPHORY_WARP_AVX2
    // The vector loop keeps positions and pixel offsets in 32 bits; positions are linear
    // along the span, so both ends fitting means every one does.
    if (n >= 8 && vectorised() && s.width >= 2 && s.height >= 2
        && s.bytesPerLine * qsizetype(s.height) < qsizetype(std::numeric_limits<int32_t>::max())
        && fitsInt32(fu) && fitsInt32(fv) && fitsInt32(fu + (n - 1) * du) && fitsInt32(fv + (n - 1) * dv)) {
        drawAvx2(row, n, s, fu, fv, du, dv, op);
        return;
    }
#endif
    drawScalar(row, n, s, fu, fv, du, dv, op);
}

} // namespace glyphory::warpspan
