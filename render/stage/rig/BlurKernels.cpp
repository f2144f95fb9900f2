// The convolution kernels: Gaussian (direct and decimated), box, luma sharpen, box downscale.

#include "render/stage/rig/Kernels.h"

#include "render/stage/rig/ImageRecycler.h"
#include "render/stage/rig/KernelSupport.h"
#include "render/stage/rig/PixelOps.h"
#include "render/stage/rig/RowPool.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace glyphory::kernels {

using detail::kFormat;
using detail::premultiplied;
using detail::toByte;

namespace {

std::vector<float> gaussianWeights(double sigma, int& radius)
{
    radius = std::max(1, int(std::ceil(3 * sigma)));
    std::vector<float> k(size_t(2 * radius + 1));
    double sum = 0;
    std::vector<double> d(k.size());
    for (size_t j = 0; j < d.size(); ++j) {
        const double i = double(j) - radius;
        d[j] = std::exp(-0.5 * i * i / (sigma * sigma));
        sum += d[j];
    }
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = float(d[i] / sum);
    return k;
}

GLYPHORY_AVX2_CLONES void addPair(float* acc, const float* a, const float* b, int w, float k)
{
    for (int x = 0; x < w; ++x)
        acc[x] += k * (a[x] + b[x]);
}

GLYPHORY_AVX2_CLONES void scaleRow(float* out, const float* in, int w, float k)
{
    for (int x = 0; x < w; ++x)
        out[x] = k * in[x];
}

// Separable Gaussian over interleaved float rows (channels floats per pixel), clamped edges.
// `in` and `out` are w x h x channels; `in` is left changed (it holds the horizontal pass).
void blurFloat(
    std::vector<float>& in, std::vector<float>& out, int w, int h, int channels, double sigma, RowPool& pool)
{
    int r = 0;
    const std::vector<float> k = gaussianWeights(sigma, r);
    const size_t stride = size_t(w) * channels;
    std::vector<float> mid(in.size());
    pool.run(h, [&](int y0, int y1) {
        std::vector<float> pad(size_t(w + 2 * r) * channels);
        for (int y = y0; y < y1; ++y) {
            const float* row = in.data() + size_t(y) * stride;
            for (int x = -r; x < w + r; ++x) {
                const int xc = std::clamp(x, 0, w - 1);
                for (int c = 0; c < channels; ++c)
                    pad[size_t(x + r) * channels + c] = row[size_t(xc) * channels + c];
            }
            float* o = mid.data() + size_t(y) * stride;
            const float* centre = pad.data() + size_t(r) * channels;
            scaleRow(o, centre, int(stride), k[size_t(r)]);
            for (int t = 1; t <= r; ++t)
                addPair(o, pad.data() + size_t(r - t) * channels, pad.data() + size_t(r + t) * channels,
                    int(stride), k[size_t(r) + size_t(t)]);
        }
    });
    out.resize(in.size());
    pool.run(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            float* o = out.data() + size_t(y) * stride;
            const float* centre = mid.data() + size_t(y) * stride;
            scaleRow(o, centre, int(stride), k[size_t(r)]);
            for (int t = 1; t <= r; ++t)
                addPair(o, mid.data() + size_t(std::max(0, y - t)) * stride,
                    mid.data() + size_t(std::min(h - 1, y + t)) * stride, int(stride),
                    k[size_t(r) + size_t(t)]);
        }
    });
}

std::vector<float> toFloat(const QImage& image, RowPool& pool)
{
    const int w = image.width(), h = image.height();
    std::vector<float> f(size_t(w) * h * 4);
    pool.run(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const uint8_t* s = image.constScanLine(y);
            float* d = f.data() + size_t(y) * w * 4;
            for (int i = 0; i < w * 4; ++i)
                d[i] = s[i];
        }
    });
    return f;
}

// Writes float premultiplied pixels back as bytes, keeping every colour at most its alpha.
QImage fromFloat(const std::vector<float>& f, int w, int h, RowPool& pool)
{
    QImage out(w, h, kFormat);
    if (out.isNull())
        return {};
    pool.run(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* d = out.scanLine(y);
            const float* s = f.data() + size_t(y) * w * 4;
            for (int x = 0; x < w; ++x) {
                const uint8_t a = toByte(s[x * 4 + 3]);
                d[x * 4 + 0] = std::min(a, toByte(s[x * 4 + 0]));
                d[x * 4 + 1] = std::min(a, toByte(s[x * 4 + 1]));
                d[x * 4 + 2] = std::min(a, toByte(s[x * 4 + 2]));
                d[x * 4 + 3] = a;
            }
        }
    });
    return out;
}

GLYPHORY_AVX2_CLONES void lerpRows(uint32_t* out, const uint32_t* a, const uint32_t* b, int n, uint32_t t)
{
    for (int x = 0; x < n; ++x)
        out[x] = pixelops::lerp(a[x], b[x], t);
}

GLYPHORY_AVX2_CLONES void addBytes(float* acc, const uint8_t* bytes, int n)
{
    for (int i = 0; i < n; ++i)
        acc[i] += bytes[i];
}

// Bilinear enlargement by the whole factor f (at most 8) to w x h: output pixel x samples the
// small image at (x + 1/2) / f − 1/2, so each of the f phases mixes a pixel with one neighbour
// at a fixed weight; edges repeat their last pixel.
QImage upscaleBytes(const QImage& small, int f, int w, int h, RowPool& pool, ImageRecycler* recycler)
{
    QImage out = recycler ? recycler->take(w, h, kFormat) : QImage(w, h, kFormat);
    if (out.isNull())
        return {};
    const int sw = small.width(), sh = small.height();
    int offset[8];
    uint32_t weight[8];
    for (int p = 0; p < f; ++p) {
        const double d = (p + 0.5) / f - 0.5;
        offset[p] = d < 0 ? -1 : 1;
        weight[p] = uint32_t(std::lround(std::abs(d) * 256));
    }
    pool.run(h, [&](int ya, int yb) {
        std::vector<uint32_t> line(size_t(sw) + 2);
        for (int y = ya; y < yb; ++y) {
            const int j = std::min(sh - 1, y / f), p = y % f;
            const int jn = std::clamp(j + offset[p], 0, sh - 1);
            lerpRows(line.data() + 1, reinterpret_cast<const uint32_t*>(small.constScanLine(j)),
                reinterpret_cast<const uint32_t*>(small.constScanLine(jn)), sw, weight[p]);
            line[0] = line[1];
            line[size_t(sw) + 1] = line[size_t(sw)];
            auto* o = reinterpret_cast<uint32_t*>(out.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const int i = std::min(sw - 1, x / f) + 1, q = x % f;
                const uint32_t* here = line.data() + i;
                o[x] = pixelops::lerp(here[0], here[offset[q]], weight[q]);
            }
        }
    });
    return out;
}

std::vector<float> downscaleFloat(const QImage& image, int f, int& sw, int& sh, RowPool& pool)
{
    const int w = image.width(), h = image.height();
    sw = (w + f - 1) / f;
    sh = (h + f - 1) / f;
    std::vector<float> small(size_t(sw) * sh * 4);
    pool.run(sh, [&](int ya, int yb) {
        std::vector<float> acc(size_t(w) * 4);
        for (int sy = ya; sy < yb; ++sy) {
            const int rows = std::min(h, (sy + 1) * f) - sy * f;
            std::fill(acc.begin(), acc.end(), 0.f);
            for (int y = sy * f; y < sy * f + rows; ++y)
                addBytes(acc.data(), image.constScanLine(y), w * 4);
            float* o = small.data() + size_t(sy) * sw * 4;
            for (int sx = 0; sx < sw; ++sx) {
                const int x0 = sx * f, cols = std::min(w, x0 + f) - x0;
                float sum[4] = { 0, 0, 0, 0 };
                for (int x = x0; x < x0 + cols; ++x)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += acc[size_t(x) * 4 + c];
                const float inv = 1.0f / float(cols * rows);
                for (int c = 0; c < 4; ++c)
                    o[sx * 4 + c] = sum[c] * inv;
            }
        }
    });
    return small;
}

GLYPHORY_AVX2_CLONES void lumaRow(const uint8_t* p, float* l, int w)
{
    for (int x = 0; x < w; ++x)
        l[x] = 0.0722f * p[x * 4] + 0.7152f * p[x * 4 + 1] + 0.2126f * p[x * 4 + 2];
}

// out[x] = Σ k[t]·in[x + t] for t in −r…r, with `in` readable from −r to w + r.
GLYPHORY_AVX2_CLONES void convolveRow(float* out, const float* in, int w, const float* k, int r)
{
    for (int x = 0; x < w; ++x)
        out[x] = k[0] * in[x];
    for (int t = 1; t <= r; ++t) {
        const float kt = k[t];
        const float* a = in - t;
        const float* b = in + t;
        for (int x = 0; x < w; ++x)
            out[x] += kt * (a[x] + b[x]);
    }
}

// Adds gain × (luma − blurred luma) to red, green and blue, each kept within 0…alpha.
GLYPHORY_AVX2_CLONES void sharpenRow(uint8_t* p, const float* luma, const float* blurred, int w, float gain)
{
    for (int x = 0; x < w; ++x) {
        const float d = gain * (luma[x] - blurred[x]);
        const float a = p[x * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            const float v = std::min(a, std::max(0.f, float(p[x * 4 + c]) + d));
            // v is within 0…255, where adding a half rounds; lround would keep the loop scalar.
            p[x * 4 + c] = uint8_t(v + 0.5f); // NOLINT(bugprone-incorrect-roundings)
        }
    }
}

} // namespace

namespace {

GLYPHORY_AVX2_CLONES void addWeighted(int32_t* acc, const uint8_t* bytes, int n, int32_t weight)
{
    for (int i = 0; i < n; ++i)
        acc[i] += int32_t(bytes[i]) * weight;
}

// Two taps of equal weight at once (the kernel is symmetric): one pass over the sums per pair.
GLYPHORY_AVX2_CLONES void addPairWeighted(
    int32_t* acc, const uint8_t* a, const uint8_t* b, int n, int32_t weight)
{
    for (int i = 0; i < n; ++i)
        acc[i] += (int32_t(a[i]) + int32_t(b[i])) * weight;
}

GLYPHORY_AVX2_CLONES void narrowRow(uint8_t* out, const int32_t* acc, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = uint8_t(acc[i] >> 16);
}

// All 2R + 1 taps of a mirrored kernel for one output byte in registers: the same integer sums
// as adding one tap pair at a time into a row of sums, without passing over the sums per tap.
template<int R>
[[gnu::always_inline]] inline void mirroredRow(
    uint8_t* out, const uint8_t* const* taps, const int32_t* k, int n)
{
    const uint8_t* t[2 * R + 1];
    int32_t w[R + 1];
    for (int i = 0; i <= 2 * R; ++i)
        t[i] = taps[i];
    for (int i = 0; i <= R; ++i)
        w[i] = k[i];
    for (int i = 0; i < n; ++i) {
        int32_t sum = 32768 + int32_t(t[R][i]) * w[R];
        for (int j = 0; j < R; ++j)
            sum += (int32_t(t[j][i]) + int32_t(t[2 * R - j][i])) * w[j];
        out[i] = uint8_t(sum >> 16);
    }
}

#define GLYPHORY_MIRRORED_ROW(R)                                                                             \
    GLYPHORY_AVX2_CLONES void mirroredRow##R(                                                                \
        uint8_t* out, const uint8_t* const* taps, const int32_t* k, int n)                                   \
    {                                                                                                        \
        mirroredRow<R>(out, taps, k, n);                                                                     \
    }
GLYPHORY_MIRRORED_ROW(1)
GLYPHORY_MIRRORED_ROW(2)
GLYPHORY_MIRRORED_ROW(3)
GLYPHORY_MIRRORED_ROW(4)
GLYPHORY_MIRRORED_ROW(5)
GLYPHORY_MIRRORED_ROW(6)
#undef GLYPHORY_MIRRORED_ROW

// One row of a mirrored kernel of radius r in one pass; false for radii without a fused loop.
bool fusedRow(int r, uint8_t* out, const uint8_t* const* taps, const int32_t* k, int n)
{
    switch (r) {
    case 1:
        mirroredRow1(out, taps, k, n);
        return true;
    case 2:
        mirroredRow2(out, taps, k, n);
        return true;
    case 3:
        mirroredRow3(out, taps, k, n);
        return true;
    case 4:
        mirroredRow4(out, taps, k, n);
        return true;
    case 5:
        mirroredRow5(out, taps, k, n);
        return true;
    case 6:
        mirroredRow6(out, taps, k, n);
        return true;
    default:
        return false;
    }
}

// A band's padded row and sums, kept per pool thread so frames reuse them.
struct SmallBlurScratch {
    std::vector<uint8_t> pad;
    std::vector<int32_t> acc;
};
thread_local SmallBlurScratch smallScratch;

// Small radii straight on the packed bytes, weights in 1/65536 and each pass rounded once:
// several times quicker than the float path for the card face's sub-pixel blur, and a
// premultiplied pixel stays premultiplied (equal weights on every channel, monotone rounding).
QImage smallGaussian(const QImage& image, double sigma, RowPool& pool, ImageRecycler* recycler)
{
    int r = 0;
    const std::vector<float> weights = gaussianWeights(sigma, r);
    std::vector<int32_t> k(weights.size());
    int32_t sum = 0;
    for (size_t i = 0; i < k.size(); ++i)
        sum += k[i] = int32_t(std::lround(weights[i] * 65536.0));
    k[size_t(r)] += 65536 - sum;
    const int w = image.width(), h = image.height(), n = w * 4;
    // Every row of both is written below, so recycled pixels need no clearing.
    const auto fresh = [&] { return recycler ? recycler->take(w, h, kFormat) : QImage(w, h, kFormat); };
    QImage mid = fresh();
    QImage out = fresh();
    if (mid.isNull() || out.isNull())
        return {};
    // The weights mirror about the centre (the rounding fix-up goes to the centre alone), so taps
    // t and 2r − t are summed first; the sums are exact integers either way.
    bool mirrored = true;
    for (int t = 0; t < r; ++t)
        mirrored = mirrored && k[size_t(t)] == k[size_t(2 * r - t)];
    pool.run(h, [&](int y0, int y1) {
        std::vector<uint8_t>& pad = smallScratch.pad;
        std::vector<int32_t>& acc = smallScratch.acc;
        pad.resize(size_t(w + 2 * r) * 4);
        acc.resize(static_cast<size_t>(n));
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = image.constScanLine(y);
            std::copy(row, row + n, pad.begin() + 4 * r);
            for (int x = 0; x < r; ++x) {
                std::copy(row, row + 4, pad.begin() + 4 * x);
                std::copy(row + n - 4, row + n, pad.begin() + 4 * (w + r + x));
            }
            if (mirrored) {
                const uint8_t* taps[13];
                for (int t = 0; t <= 2 * r && t < 13; ++t)
                    taps[t] = pad.data() + 4 * t;
                if (r <= 6 && fusedRow(r, mid.scanLine(y), taps, k.data(), n))
                    continue;
            }
            std::fill(acc.begin(), acc.end(), 32768);
            if (mirrored) {
                for (int t = 0; t < r; ++t)
                    addPairWeighted(
                        acc.data(), pad.data() + 4 * t, pad.data() + 4 * (2 * r - t), n, k[size_t(t)]);
                addWeighted(acc.data(), pad.data() + 4 * r, n, k[size_t(r)]);
            } else {
                for (int t = 0; t <= 2 * r; ++t)
                    addWeighted(acc.data(), pad.data() + 4 * t, n, k[size_t(t)]);
            }
            narrowRow(mid.scanLine(y), acc.data(), n);
        }
    });
    pool.run(h, [&](int y0, int y1) {
        std::vector<int32_t>& acc = smallScratch.acc;
        acc.resize(static_cast<size_t>(n));
        const auto row = [&](int y) { return mid.constScanLine(std::clamp(y, 0, h - 1)); };
        for (int y = y0; y < y1; ++y) {
            if (mirrored) {
                const uint8_t* taps[13];
                for (int t = -r; t <= r && t + r < 13; ++t)
                    taps[t + r] = row(y + t);
                if (r <= 6 && fusedRow(r, out.scanLine(y), taps, k.data(), n))
                    continue;
            }
            std::fill(acc.begin(), acc.end(), 32768);
            if (mirrored) {
                for (int t = 0; t < r; ++t)
                    addPairWeighted(acc.data(), row(y - r + t), row(y + r - t), n, k[size_t(t)]);
                addWeighted(acc.data(), row(y), n, k[size_t(r)]);
            } else {
                for (int t = 0; t <= 2 * r; ++t)
                    addWeighted(acc.data(), row(y - r + t), n, k[size_t(t)]);
            }
            narrowRow(out.scanLine(y), acc.data(), n);
        }
    });
    return out;
}

} // namespace

QImage gaussianBlur(const QImage& input, double sigma, RowPool& pool, ImageRecycler* recycler)
{
    if (input.isNull() || input.width() < 1 || input.height() < 1)
        return {};
    const QImage image = premultiplied(input);
    if (!(sigma > 0) || !std::isfinite(sigma))
        return image.copy();
    if (sigma <= 2)
        return smallGaussian(image, sigma, pool, recycler);
    const int w = image.width(), h = image.height();
    // Decimate when the kernel would be long: the box average and the bilinear way back add
    // (f² − 1)/12 and f²/6 of variance, and the rest is blurred on the small copy.
    int f = std::clamp(int(sigma / 3), 1, 8);
    while (f > 1 && (w < 4 * f || h < 4 * f))
        --f;
    if (sigma < 6 || f < 2) {
        std::vector<float> in = toFloat(image, pool), out;
        blurFloat(in, out, w, h, 4, sigma, pool);
        return fromFloat(out, w, h, pool);
    }
    int sw = 0, sh = 0;
    std::vector<float> small = downscaleFloat(image, f, sw, sh, pool), blurred;
    const double rest = sigma * sigma - (f * f - 1) / 12.0 - f * f / 6.0;
    const double smallSigma = std::sqrt(std::max(0.01, rest)) / f;
    blurFloat(small, blurred, sw, sh, 4, smallSigma, pool);
    const QImage smallImage = fromFloat(blurred, sw, sh, pool);
    return smallImage.isNull() ? QImage() : upscaleBytes(smallImage, f, w, h, pool, recycler);
}

namespace {

// One row of the box blur of width m = 2r + 1, channel by channel: `mean` turns a window's sum
// plus m / 2 into its rounded mean.
template<class Mean> void boxRowScalar(uint8_t* d, const uint8_t* s, int w, int r, Mean mean)
{
    const auto half = uint32_t((2 * r + 1) / 2);
    uint32_t sum[4] = { half, half, half, half };
    for (int x = 0; x < std::min(r, w); ++x)
        for (int c = 0; c < 4; ++c)
            sum[c] += s[x * 4 + c];
    for (int x = 0; x < w; ++x) {
        if (x + r < w)
            for (int c = 0; c < 4; ++c)
                sum[c] += s[(x + r) * 4 + c];
        for (int c = 0; c < 4; ++c)
            d[x * 4 + c] = uint8_t(mean(sum[c]));
        if (x - r >= 0)
            for (int c = 0; c < 4; ++c)
                sum[c] -= s[(x - r) * 4 + c];
    }
}

// One row of the box blur of width m = 2r + 1. `sum` starts at m / 2 so that each window's
// sum is already the numerator of its rounded mean, (sum + m/2) / m, which is taken as
// (n · inverse) >> shift: with shift = 31 + floor(log2 m) and the reciprocal rounded up, the
// quotient is exact for every n below 256·m while m < 65536 (and the reciprocal fits 32 bits).
void boxRow(uint8_t* d, const uint8_t* s, int w, int r, uint32_t inverse, int shift)
{
    const int m = 2 * r + 1;
#if defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    const auto widen = [&](const uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), zero), zero);
    };
    __m128i sum = _mm_set1_epi32(m / 2);
    for (int x = 0; x < std::min(r, w); ++x)
        sum = _mm_add_epi32(sum, widen(s + 4 * x));
    const __m128i inv = _mm_set1_epi32(int(inverse));
    const __m128i count = _mm_cvtsi32_si128(shift);
    for (int x = 0; x < w; ++x) {
        if (x + r < w)
            sum = _mm_add_epi32(sum, widen(s + 4 * (x + r)));
        // Channels 0 and 2, then 1 and 3, each quotient in the low half of its 64-bit lane.
        const __m128i even = _mm_srl_epi64(_mm_mul_epu32(sum, inv), count);
        const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(sum, 32), inv), count);
        const __m128i q = _mm_or_si128(even, _mm_slli_epi64(odd, 32));
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, zero), zero));
        std::memcpy(d + 4 * x, &bytes, 4);
        if (x - r >= 0)
            sum = _mm_sub_epi32(sum, widen(s + 4 * (x - r)));
    }
#else
    (void)m;
    boxRowScalar(d, s, w, r, [=](uint32_t n) { return (std::uint64_t(n) * inverse) >> shift; });
#endif
}

} // namespace

QImage boxBlurHorizontal(const QImage& input, int width, RowPool& pool, ImageRecycler* recycler)
{
    if (input.isNull())
        return {};
    const QImage image = premultiplied(input);
    const int m = std::max(1, width | 1);
    if (m == 1)
        return image.copy();
    const int w = image.width(), h = image.height(), r = m / 2;
    QImage out = recycler ? recycler->take(w, h, kFormat) : QImage(w, h, kFormat);
    if (out.isNull())
        return {};
    if (m < 65536) {
        const int shift = 31 + int(std::bit_width(unsigned(m))) - 1;
        const auto inverse
            = uint32_t(((std::uint64_t(1) << shift) + std::uint64_t(m) - 1) / std::uint64_t(m));
        pool.run(h, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y)
                boxRow(out.scanLine(y), image.constScanLine(y), w, r, inverse, shift);
        });
        return out;
    }
    pool.run(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            boxRowScalar(
                out.scanLine(y), image.constScanLine(y), w, r, [m](uint32_t n) { return n / uint32_t(m); });
    });
    return out;
}

void lumaSharpen(QImage& image, double sigma, double amount, RowPool& pool)
{
    if (image.isNull() || !(sigma > 0) || amount == 0 || !std::isfinite(sigma) || !std::isfinite(amount))
        return;
    image = premultiplied(image);
    const int w = image.width(), h = image.height();
    int r = 0;
    const std::vector<float> k = gaussianWeights(sigma, r);
    // The luma of the whole frame first, so bands can read their neighbours' rows unchanged.
    std::vector<float> luma(size_t(w) * h);
    pool.run(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            lumaRow(image.constScanLine(y), luma.data() + size_t(y) * w, w);
    });
    const float gain = float(amount);
    pool.run(h, [&](int y0, int y1) {
        const int a0 = std::max(0, y0 - r), a1 = std::min(h, y1 + r);
        std::vector<float> across(size_t(a1 - a0) * w), pad(size_t(w + 2 * r)), acc(static_cast<size_t>(w));
        for (int y = a0; y < a1; ++y) {
            const float* l = luma.data() + size_t(y) * w;
            std::fill_n(pad.begin(), r, l[0]);
            std::copy_n(l, w, pad.begin() + r);
            std::fill_n(pad.begin() + r + w, r, l[w - 1]);
            convolveRow(across.data() + size_t(y - a0) * w, pad.data() + r, w, k.data() + r, r);
        }
        for (int y = y0; y < y1; ++y) {
            const float* c = across.data() + size_t(y - a0) * w;
            for (int x = 0; x < w; ++x)
                acc[size_t(x)] = k[size_t(r)] * c[x];
            for (int t = 1; t <= r; ++t) {
                const float* up = across.data() + size_t(std::max(a0, y - t) - a0) * w;
                const float* down = across.data() + size_t(std::min(a1 - 1, y + t) - a0) * w;
                addPair(acc.data(), up, down, w, k[size_t(r) + size_t(t)]);
            }
            sharpenRow(image.scanLine(y), luma.data() + size_t(y) * w, acc.data(), w, gain);
        }
    });
}

QImage downscale(const QImage& input, int factor, RowPool& pool)
{
    if (input.isNull())
        return {};
    const QImage image = premultiplied(input);
    if (factor <= 1)
        return image.copy();
    int sw = 0, sh = 0;
    const std::vector<float> small = downscaleFloat(image, factor, sw, sh, pool);
    return fromFloat(small, sw, sh, pool);
}

} // namespace glyphory::kernels
