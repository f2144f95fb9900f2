// The per-pixel kernels: colour matrix, masks and gradients, tint, feather, source-over.

#include "render/stage/rig/Kernels.h"

#include "render/stage/rig/KernelSupport.h"
#include "render/stage/rig/PixelOps.h"
#include "render/stage/rig/RowPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace glyphory::kernels {

using detail::kFormat;
using detail::premultiplied;
using detail::toByte;

// Takes each pixel back to straight colour, sends it through the matrix, clamps it and
// premultiplies it with its new alpha. An image in another format is replaced by a premultiplied
// one, so the caller's format may change.
void colourMatrix(QImage& image, const ColourMatrix& m, RowPool& pool)
{
    if (image.isNull())
        return;
    image = premultiplied(image);
    const int w = image.width();
    float M[4][5];
    const std::array<double, 4>* rows[4] = { &m.r, &m.g, &m.b, &m.a };
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            M[i][j] = float((*rows[i])[size_t(j)]);
        M[i][4] = float(m.bias[size_t(i)]);
    }
    pool.run(image.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = image.scanLine(y);
            for (int x = 0; x < w; ++x) {
                uint8_t* q = p + x * 4;
                const float a = q[3] / 255.f;
                // A byte over 255·a is that byte over the alpha byte: red 64 at alpha 128 gives
                // 0.5. Alpha 0 reads as black instead of dividing by zero; the bias can still make
                // such a pixel visible.
                const float inv = a > 0 ? 1.f / (255.f * a) : 0.f;
                const float in[4] = { q[2] * inv, q[1] * inv, q[0] * inv, a }; // r, g, b, a
                float o[4];
                for (int i = 0; i < 4; ++i)
                    o[i] = std::clamp(
                        M[i][0] * in[0] + M[i][1] * in[1] + M[i][2] * in[2] + M[i][3] * in[3] + M[i][4], 0.f,
                        1.f);
                // The clamped colours are at most 1, so scaled by the new alpha they cannot exceed
                // it, as premultiplied pixels require.
                const float oa = o[3] * 255.f;
                q[3] = toByte(oa);
                q[2] = toByte(o[0] * oa);
                q[1] = toByte(o[1] * oa);
                q[0] = toByte(o[2] * oa);
            }
        }
    });
}

// Each pixel centre is projected onto the line from p0 to p1. One cover scales all four channels,
// which keeps the pixel premultiplied for covers in 0…1.
void linearMask(QImage& image, QPointF p0, QPointF p1, double from, double to, RowPool& pool)
{
    if (image.isNull())
        return;
    image = premultiplied(image);
    const double dx = p1.x() - p0.x(), dy = p1.y() - p0.y();
    const double len2 = dx * dx + dy * dy;
    const int w = image.width();
    if (dy == 0 && len2 > 0) {
        // A horizontal fade (the card's) covers every row alike: the covers are worked out once,
        // as the per-pixel formula gives them (its row term is a zero), and pixels at full
        // cover, which the rounding would keep as they are, are passed over.
        std::vector<float> covers(static_cast<size_t>(w));
        // With p0.x 0, p1.x 4, `from` 1 and `to` 0, column 0 has t = 0.5 / 4 = 0.125 and cover
        // 0.875, so a byte of 200 becomes 175.
        for (int x = 0; x < w; ++x)
            covers[size_t(x)]
                = float(from + (to - from) * std::clamp(((x + 0.5 - p0.x()) * dx + 0.0) / len2, 0.0, 1.0));
        pool.run(image.height(), [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                uint8_t* p = image.scanLine(y);
                for (int x = 0; x < w; ++x) {
                    const float cover = covers[size_t(x)];
                    if (cover == 1.0f)
                        continue;
                    for (int c = 0; c < 4; ++c)
                        p[x * 4 + c] = toByte(p[x * 4 + c] * cover);
                }
            }
        });
        return;
    }
    pool.run(image.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = image.scanLine(y);
            for (int x = 0; x < w; ++x) {
                // Dividing by the squared length makes t 0 at p0 and 1 at p1. Coinciding points
                // give no direction: t is 1 and the whole image gets `to`.
                double t = len2 > 0 ? ((x + 0.5 - p0.x()) * dx + (y + 0.5 - p0.y()) * dy) / len2 : 1;
                t = std::clamp(t, 0.0, 1.0);
                const float cover = float(from + (to - from) * t);
                for (int c = 0; c < 4; ++c)
                    p[x * 4 + c] = toByte(p[x * 4 + c] * cover);
            }
        }
    });
}

QImage radialGradient(
    int width, int height, QPointF centre, double r0, double r1, QColor c0, QColor c1, RowPool& pool)
{
    if (width < 1 || height < 1)
        return {};
    QImage out(width, height, kFormat);
    if (out.isNull())
        return {};
    const float a0[4] = { float(c0.blueF()), float(c0.greenF()), float(c0.redF()), float(c0.alphaF()) };
    const float a1[4] = { float(c1.blueF()), float(c1.greenF()), float(c1.redF()), float(c1.alphaF()) };
    // With r1 at or below r0 the division would fail or the ramp would run backwards; the tiny
    // span makes a hard step at r0 instead.
    const double span = std::max(1e-9, r1 - r0);
    pool.run(height, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = out.scanLine(y);
            const double ddy = y + 0.5 - centre.y();
            for (int x = 0; x < width; ++x) {
                const double ddx = x + 0.5 - centre.x();
                const float t = float(std::clamp((std::sqrt(ddx * ddx + ddy * ddy) - r0) / span, 0.0, 1.0));
                // Halfway from clear black to black at alpha 0.55, a is 0.275 and the alpha byte
                // 70.
                const float a = a0[3] + t * (a1[3] - a0[3]);
                for (int c = 0; c < 3; ++c)
                    p[x * 4 + c] = toByte((a0[c] + t * (a1[c] - a0[c])) * a * 255.f);
                p[x * 4 + 3] = toByte(a * 255.f);
            }
        }
    });
    return out;
}

void tint(QImage& image, QColor colour, RowPool& pool)
{
    if (image.isNull())
        return;
    image = premultiplied(image);
    const float add[3] = { float(colour.blueF()), float(colour.greenF()), float(colour.redF()) };
    const int w = image.width();
    pool.run(image.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* p = image.scanLine(y);
            for (int x = 0; x < w; ++x) {
                const float a = p[x * 4 + 3];
                // A clear pixel has no straight colour to recover, and the division below would be
                // by zero.
                if (a <= 0)
                    continue;
                for (int c = 0; c < 3; ++c) {
                    // Both are on the byte scale, so 255 cancels out: 50 at alpha 200 is 0.25;
                    // adding 0.5 gives 0.75, stored as 150.
                    const float straight = p[x * 4 + c] / a;
                    p[x * 4 + c] = toByte(std::min(1.f, straight + add[c]) * a);
                }
            }
        }
    });
}

// The cover is a column factor times a row factor, so the columns are worked out once for all
// rows. The negated test also turns away a NaN edge.
void feather(QImage& image, double edge, RowPool& pool)
{
    if (image.isNull() || !(edge > 0))
        return;
    image = premultiplied(image);
    const int w = image.width(), h = image.height();
    std::vector<float> cx(static_cast<size_t>(w));
    // With edge 4 and width 20, column 0 gets 0.125, column 3 gets 0.875 and column 4 gets 1. In
    // an image narrower than two edges the ramps overlap and even the middle stays below 1.
    for (int x = 0; x < w; ++x)
        cx[size_t(x)]
            = float(std::clamp((x + 0.5) / edge, 0.0, 1.0) * std::clamp((w - x - 0.5) / edge, 0.0, 1.0));
    pool.run(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const float cy
                = float(std::clamp((y + 0.5) / edge, 0.0, 1.0) * std::clamp((h - y - 0.5) / edge, 0.0, 1.0));
            uint8_t* p = image.scanLine(y);
            for (int x = 0; x < w; ++x) {
                const float c = cx[size_t(x)] * cy;
                for (int k = 0; k < 4; ++k)
                    p[x * 4 + k] = toByte(p[x * 4 + k] * c);
            }
        }
    });
}

// `bottom` is not converted: its rows are used as 32-bit words, so it must already be
// premultiplied ARGB32.
void blendOver(QImage& bottom, const QImage& input, int dx, int dy, double opacity, RowPool& pool)
{
    if (bottom.isNull() || input.isNull() || !(opacity > 0))
        return;
    const QImage top = premultiplied(input);
    // In bottom's coordinates; the clipping keeps both row pointers inside their images. A 50-wide
    // top at dx -10 over a 100-wide bottom leaves 40 columns, read from top's column 10 into
    // bottom's column 0.
    const QRect area = bottom.rect().intersected(top.rect().translated(dx, dy));
    if (area.isEmpty())
        return;
    // Opacity above 1 counts as 1; 0.5 becomes 128, and 255 takes blendRow's path that leaves the
    // source unscaled.
    const uint32_t o = uint32_t(std::lround(std::min(1.0, opacity) * 255));
    const int n = area.width();
    pool.run(area.height(), [&](int y0, int y1) {
        for (int y = area.top() + y0; y < area.top() + y1; ++y) {
            auto* d = reinterpret_cast<uint32_t*>(bottom.scanLine(y)) + area.left();
            const auto* s = reinterpret_cast<const uint32_t*>(top.constScanLine(y - dy)) + (area.left() - dx);
            pixelops::blendRow(d, s, n, o);
        }
    });
}

} // namespace glyphory::kernels
