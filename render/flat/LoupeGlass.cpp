#include "render/flat/LoupeGlass.h"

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

}  // namespace

std::int64_t GlassLUT::byteOffset(int side, int bytesPerRow, float x, float y)
{
    const auto clampIndex = [side](float v) {
        const float f = std::floor(v);
        if (!(f >= 0))
            return std::int64_t(0);  // also NaN
        return std::min<std::int64_t>(side - 1, std::int64_t(std::min(f, float(side))));
    };
    return clampIndex(y) * bytesPerRow + 4 * clampIndex(x);
}

std::optional<GlassLUT> GlassLUT::make(int side, int bytesPerRow)
{
    if (side <= 0 || std::int64_t(bytesPerRow) < 4 * std::int64_t(side))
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
    const float etas[3] = {1 / LoupeGlass::iorRed, 1 / LoupeGlass::iorGreen, 1 / LoupeGlass::iorBlue};
    std::vector<std::int32_t>* srcs[3] = {&lut.srcR, &lut.srcG, &lut.srcB};
    // π/4 of the square lies inside the circle.
    const auto expected = std::size_t(double(side) * side * 0.786) + 16;
    for (auto* v : {&lut.dst, &lut.srcR, &lut.srcG, &lut.srcB})
        v->reserve(expected);
    for (auto* v : {&lut.haze, &lut.rim, &lut.dirX, &lut.dirY})
        v->reserve(expected);

    for (int i = 0; i < side; ++i) {
        const float y = float(i) + 0.5f;
        for (int j = 0; j < side; ++j) {
            const float x = float(j) + 0.5f;
            const float d = std::sqrt((x - R) * (x - R) + (y - R) * (y - R)) / R;
            if (!(d < 1))
                continue;
            float dx = 0, dy = 0;
            if (d > 0.0001f) {
                dx = (x - R) / (R * d);
                dy = (y - R) / (R * d);
            }
            const float t = d > LoupeGlass::flatTop ? std::min((d - LoupeGlass::flatTop) / (1 - LoupeGlass::flatTop), 0.985f)
                                                    : 0.0f;
            const float slope = std::min(t / std::sqrt(1 - t * t), 8.0f);
            const float nz = 1 / std::sqrt(slope * slope + 1);
            const float nx = dx * slope * nz, ny = dy * slope * nz;
            bool moves = false;
            const std::int64_t self = std::int64_t(i) * bytesPerRow + 4 * j;
            for (int c = 0; c < 3; ++c) {
                const float eta = etas[c];
                const float k = 1 - eta * eta * (1 - nz * nz);
                std::int64_t offset = 0;
                if (k < 0) {
                    offset = byteOffset(side, bytesPerRow, float(j), float(i));
                } else {
                    const float m = -eta * nz + std::sqrt(k);
                    const float scale = travel / std::max(eta + m * nz, 0.15f);
                    offset = byteOffset(side, bytesPerRow, x - nx * m * scale, y - ny * m * scale);
                }
                srcs[c]->push_back(std::int32_t(offset));
                moves = moves || offset != self;
            }
            const float haze = smoothstep(LoupeGlass::flatTop - 0.12f, 1, d), rim = smoothstep(0.965f, 1, d);
            if (moves || haze > 0 || rim > 0)
                lut.active.push_back(std::int32_t(lut.dst.size()));
            lut.dst.push_back(std::int32_t(self));
            lut.haze.push_back(haze);
            lut.rim.push_back(rim);
            lut.dirX.push_back(dx);
            lut.dirY.push_back(dy);
        }
    }
    return lut;
}

bool LoupeGlass::apply(QImage& lens, QPointF lamp)
{
    if (lens.isNull() || lens.format() != QImage::Format_ARGB32_Premultiplied || lens.width() != lens.height())
        return false;
    const int N = lens.width();
    const int B = int(lens.bytesPerLine());
    uchar* bits = lens.bits();  // detaches a shared image first
    if (!bits)
        return false;

    std::shared_ptr<const GlassLUT> lut;
    std::vector<std::uint8_t> scratch;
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
    // Every read below sees the unprocessed pixels.
    const std::size_t bytes = std::size_t(N) * std::size_t(B);
    if (scratch.size() != bytes)
        scratch.assign(bytes, 0);
    std::memcpy(scratch.data(), bits, bytes);

    const double length = std::max(1.0, std::hypot(lamp.x(), lamp.y()));
    const float lx = float(lamp.x() / length), ly = float(lamp.y() / length);
    const std::uint8_t* src = scratch.data();
    const std::size_t count = lut->dst.size();
    const std::int32_t* dst = lut->dst.data();
    const std::int32_t* sr = lut->srcR.data();
    const std::int32_t* sg = lut->srcG.data();
    const std::int32_t* sb = lut->srcB.data();
    const float* haze = lut->haze.data();
    const float* rim = lut->rim.data();
    const float* dirX = lut->dirX.data();
    const float* dirY = lut->dirY.data();
    for (std::size_t e = 0; e < count; ++e)
        bits[dst[e] + alphaByte] = 255;
    // Only where the glass changes the colour: elsewhere v + (255 - v)·0 + 0 is v itself.
    for (const std::int32_t e : lut->active) {
        const float lit = std::max(dirX[e] * lx + dirY[e] * ly, 0.0f);
        const float hazeF = haze[e] * (hazeBase + hazeLit * lit);
        const float rimF = rim[e] * (rimBase + rimLit * lit) * 255;
        const auto glass = [&](std::uint8_t v) {
            const float f = float(v);
            return std::uint8_t(std::min(255.0f, f + (255 - f) * hazeF + rimF));
        };
        uchar* out = bits + dst[e];
        out[redByte] = glass(src[sr[e] + redByte]);
        out[greenByte] = glass(src[sg[e] + greenByte]);
        out[blueByte] = glass(src[sb[e] + blueByte]);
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

}  // namespace glyphory::flat
