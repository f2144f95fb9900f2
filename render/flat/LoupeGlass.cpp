#include "render/flat/LoupeGlass.h"

#include "render/stage/rig/PixelOps.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace glyphory::flat {
namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "premultiplied ARGB32 is read as bytes B, G, R, A");
// Byte of each channel inside a premultiplied ARGB32 pixel on a little-endian machine.
constexpr int blueByte = 0, greenByte = 1, redByte = 2, alphaByte = 3;

float smoothstep(float a, float b, float x)
{
    const float u = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return u * u * (3 - 2 * u);
}

// The glass of one pixel as a scale and an offset of its channels: v · mul + add is
// v + (255 - v) · haze + rim, lit by the lamp (lx, ly), a unit vector × dirScale.
struct Light {
    float lx = 0, ly = 0;
    // No branches, so the loops below vectorise (a float comparison would stop them).
    inline void of(std::int16_t dirX, std::int16_t dirY, std::uint16_t haze, std::uint16_t rim, float& mul,
        float& add) const
    {
        constexpr float toWeight = 1 / GlassLUT::weightScale;
        const float dot = float(dirX) * lx + float(dirY) * ly;
        const float lit = 0.5f * (dot + std::fabs(dot)); // dot, or 0 when negative
        const float h = float(haze) * toWeight * (LoupeGlass::hazeBase + LoupeGlass::hazeLit * lit);
        const float r = float(rim) * toWeight * (LoupeGlass::rimBase + LoupeGlass::rimLit * lit) * 255;
        mul = 1 - h;
        add = 255 * h + r;
    }
};

// One channel (at `byte`) of a pixel through the glass, at most 255.
inline std::uint32_t glassChannel(std::uint32_t pixel, int byte, float m, float a)
{
    const auto c = std::int32_t(float(std::int32_t(pixel >> (8 * byte) & 255)) * m + a);
    return std::uint32_t(c < 255 ? c : 255) << (8 * byte);
}

// The new colours of the bent pixels, each channel gathered from its own source pixel.
GLYPHORY_AVX2_CLONES void gatherGlass(std::size_t n, const Light light, const std::uint32_t* __restrict in,
    const std::int32_t* __restrict srcR, const std::int32_t* __restrict srcG,
    const std::int32_t* __restrict srcB, const std::int16_t* __restrict dirX,
    const std::int16_t* __restrict dirY, const std::uint16_t* __restrict haze,
    const std::uint16_t* __restrict rim, std::uint32_t* __restrict out)
{
    for (std::size_t k = 0; k < n; ++k) {
        float m, a;
        light.of(dirX[k], dirY[k], haze[k], rim[k], m, a);
        out[k] = 0xFFu << (8 * alphaByte) | glassChannel(in[srcR[k] >> 2], redByte, m, a)
            | glassChannel(in[srcG[k] >> 2], greenByte, m, a)
            | glassChannel(in[srcB[k] >> 2], blueByte, m, a);
    }
}

// A run of hazed pixels, each showing itself through the glass.
GLYPHORY_AVX2_CLONES void hazeInPlace(std::size_t n, const Light light, std::uint32_t* __restrict pixels,
    const std::int16_t* __restrict dirX, const std::int16_t* __restrict dirY,
    const std::uint16_t* __restrict haze, const std::uint16_t* __restrict rim)
{
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t p = pixels[k];
        float m, a;
        light.of(dirX[k], dirY[k], haze[k], rim[k], m, a);
        pixels[k] = 0xFFu << (8 * alphaByte) | glassChannel(p, redByte, m, a)
            | glassChannel(p, greenByte, m, a) | glassChannel(p, blueByte, m, a);
    }
}

// A run of clear pixels, made opaque.
GLYPHORY_AVX2_CLONES void makeOpaque(std::size_t n, std::uint32_t* __restrict pixels)
{
    for (std::size_t k = 0; k < n; ++k)
        pixels[k] |= 0xFFu << (8 * alphaByte);
}

} // namespace

std::int64_t GlassLUT::byteOffset(int side, int bytesPerRow, float x, float y)
{
    const auto clampIndex = [side](float v) {
        const float f = std::floor(v);
        if (!(f >= 0))
            return std::int64_t(0); // also NaN
        return std::min<std::int64_t>(side - 1, std::int64_t(std::min(f, float(side))));
    };
    return clampIndex(y) * bytesPerRow + 4 * clampIndex(x);
}

std::optional<GlassLUT> GlassLUT::make(int side, int bytesPerRow)
{
    if (side <= 0 || std::int64_t(bytesPerRow) < 4 * std::int64_t(side) || bytesPerRow % 4 != 0)
        return std::nullopt;
    // The last byte of the bitmap must be addressable with a 32-bit offset.
    const std::int64_t last = std::int64_t(side - 1) * bytesPerRow + 4 * std::int64_t(side - 1) + 3;
    if (last > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;

    GlassLUT lut;
    lut.side = side;
    lut.bytesPerRow = bytesPerRow;
    const float R = float(side) * 0.5f;
    const float travel = R * 0.5f;
    const float etas[3] = { 1 / LoupeGlass::iorRed, 1 / LoupeGlass::iorGreen, 1 / LoupeGlass::iorBlue };
    const float hazeFrom = LoupeGlass::flatTop - 0.12f;
    std::vector<std::int32_t>* srcs[3] = { &lut.srcR, &lut.srcG, &lut.srcB };
    // The circle is π/4 of the square; the bevel is 1 - 0.8² of it, the hazed ring 0.8² - 0.68².
    const double circle = double(side) * side * 0.786;
    const auto bentCount = std::size_t(circle * 0.37) + 16, hazedCount = std::size_t(circle * 0.19) + 16;
    for (auto* v : srcs)
        v->reserve(bentCount);
    // The lighting of the hazed pixels, appended after the bent ones' at the end.
    struct Lighting {
        std::vector<std::uint16_t> haze, rim;
        std::vector<std::int16_t> dirX, dirY;
        void reserve(std::size_t n) { haze.reserve(n), rim.reserve(n), dirX.reserve(n), dirY.reserve(n); }
        void push(float h, float r, float dx, float dy)
        {
            // All four are finite and in range; round half away from zero.
            const auto nearest = [](float v) { return v < 0 ? v - 0.5f : v + 0.5f; };
            haze.push_back(std::uint16_t(nearest(h * weightScale)));
            rim.push_back(std::uint16_t(nearest(r * weightScale)));
            dirX.push_back(std::int16_t(nearest(dx * dirScale)));
            dirY.push_back(std::int16_t(nearest(dy * dirScale)));
        }
    } bentLighting, hazedLighting;
    bentLighting.reserve(bentCount + hazedCount);
    hazedLighting.reserve(hazedCount);
    const auto extend = [](std::vector<Span>& runs, int row, int column) {
        if (runs.empty() || runs.back().row != row || runs.back().end != column)
            runs.push_back(Span { row, column, column + 1 });
        else
            ++runs.back().end;
    };

    for (int i = 0; i < side; ++i) {
        const float y = float(i) + 0.5f;
        for (int j = 0; j < side; ++j) {
            const float x = float(j) + 0.5f;
            const float d = std::sqrt((x - R) * (x - R) + (y - R) * (y - R)) / R;
            if (!(d < 1))
                continue;
            if (!(d > hazeFrom)) { // no haze, no rim, no bevel
                extend(lut.clear, i, j);
                continue;
            }
            const float haze = smoothstep(hazeFrom, 1, d), rim = smoothstep(0.965f, 1, d);
            const float dx = (x - R) / (R * d), dy = (y - R) / (R * d);
            const std::int64_t self = std::int64_t(i) * bytesPerRow + 4 * j;
            const float t = std::min((d - LoupeGlass::flatTop) / (1 - LoupeGlass::flatTop), 0.985f);
            bool moves = false;
            std::int64_t offsets[3] = { self, self, self };
            if (t > 0) { // the bevel; the flat top refracts straight down
                const float slope = std::min(t / std::sqrt(1 - t * t), 8.0f);
                const float nz = 1 / std::sqrt(slope * slope + 1);
                const float nx = dx * slope * nz, ny = dy * slope * nz;
                for (int c = 0; c < 3; ++c) {
                    const float eta = etas[c];
                    const float k = 1 - eta * eta * (1 - nz * nz);
                    if (k < 0)
                        continue; // total reflection: the pixel itself
                    const float m = -eta * nz + std::sqrt(k);
                    const float scale = travel / std::max(eta + m * nz, 0.15f);
                    offsets[c] = byteOffset(side, bytesPerRow, x - nx * m * scale, y - ny * m * scale);
                    moves = moves || offsets[c] != self;
                }
            }
            if (moves) {
                extend(lut.bent, i, j);
                for (int c = 0; c < 3; ++c)
                    srcs[c]->push_back(std::int32_t(offsets[c]));
                bentLighting.push(haze, rim, dx, dy);
            } else {
                extend(lut.hazed, i, j);
                hazedLighting.push(haze, rim, dx, dy);
            }
        }
    }
    const auto append = [](auto& to, const auto& from) { to.insert(to.end(), from.begin(), from.end()); };
    append(bentLighting.haze, hazedLighting.haze);
    append(bentLighting.rim, hazedLighting.rim);
    append(bentLighting.dirX, hazedLighting.dirX);
    append(bentLighting.dirY, hazedLighting.dirY);
    lut.haze = std::move(bentLighting.haze);
    lut.rim = std::move(bentLighting.rim);
    lut.dirX = std::move(bentLighting.dirX);
    lut.dirY = std::move(bentLighting.dirY);
    return lut;
}

bool LoupeGlass::apply(QImage& lens, QPointF lamp)
{
    if (lens.isNull() || lens.format() != QImage::Format_ARGB32_Premultiplied
        || lens.width() != lens.height())
        return false;
    const int N = lens.width();
    const int B = int(lens.bytesPerLine());
    uchar* bits = lens.bits(); // detaches a shared image first
    if (!bits)
        return false;

    std::shared_ptr<const GlassLUT> lut;
    std::vector<std::uint32_t> scratch;
    {
        std::lock_guard guard(m_lock);
        lut = m_lut;
        scratch = std::move(m_scratch);
    }
    if (!lut || lut->side != N || lut->bytesPerRow != B) {
        auto made = GlassLUT::make(N, B);
        if (!made)
            return false;
        lut = std::make_shared<const GlassLUT>(std::move(*made));
        std::lock_guard guard(m_lock);
        m_lut = lut;
        ++m_built;
    }
    const std::size_t bent = lut->srcR.size();
    scratch.resize(bent);
    const auto row = [bits, B](const GlassLUT::Span& s) {
        return reinterpret_cast<std::uint32_t*>(bits + std::size_t(s.row) * std::size_t(B)) + s.first;
    };

    const double length = std::max(1.0, std::hypot(lamp.x(), lamp.y()));
    const Light light { float(lamp.x() / length) / GlassLUT::dirScale,
        float(lamp.y() / length) / GlassLUT::dirScale };
    // The bent pixels first, while every pixel they read is unchanged. Offsets are whole pixels:
    // rows are a whole number of pixels long.
    gatherGlass(bent, light, reinterpret_cast<const std::uint32_t*>(bits), lut->srcR.data(), lut->srcG.data(),
        lut->srcB.data(), lut->dirX.data(), lut->dirY.data(), lut->haze.data(), lut->rim.data(),
        scratch.data());
    std::size_t k = bent;
    for (const GlassLUT::Span& s : lut->hazed) {
        const auto count = std::size_t(s.end - s.first);
        hazeInPlace(count, light, row(s), lut->dirX.data() + k, lut->dirY.data() + k, lut->haze.data() + k,
            lut->rim.data() + k);
        k += count;
    }
    for (const GlassLUT::Span& s : lut->clear)
        makeOpaque(std::size_t(s.end - s.first), row(s));
    const std::uint32_t* out = scratch.data();
    for (const GlassLUT::Span& s : lut->bent) {
        const auto count = std::size_t(s.end - s.first);
        std::memcpy(row(s), out, count * sizeof *out);
        out += count;
    }

    std::lock_guard guard(m_lock);
    m_scratch = std::move(scratch);
    return true;
}

std::int64_t LoupeGlass::tablesBuilt() const
{
    std::lock_guard guard(m_lock);
    return m_built;
}

} // namespace glyphory::flat
