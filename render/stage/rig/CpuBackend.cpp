#include "render/stage/rig/CpuBackend.h"

#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace glyphory {

namespace {

constexpr QImage::Format kFormat = QImage::Format_ARGB32_Premultiplied;

inline uint32_t div255(uint32_t v)
{
    v += 128;
    return (v + (v >> 8)) >> 8;
}

// Bilinear fetch at image coordinates (u, v) in the +0.5 pixel-centre convention, taps
// outside the image transparent. Out: premultiplied channels B, G, R, A scaled by 2^16.
inline void sample(const uint8_t* bits, qsizetype bpl, int w, int h, float u, float v, uint32_t out[4])
{
    const float fu = u - 0.5f, fv = v - 0.5f;
    const int iu = int(std::floor(fu)), iv = int(std::floor(fv));
    const uint32_t wx = uint32_t((fu - float(iu)) * 256.f + 0.5f), wy = uint32_t((fv - float(iv)) * 256.f + 0.5f);
    const uint32_t w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
    out[0] = out[1] = out[2] = out[3] = 0;
    if (iu >= 0 && iv >= 0 && iu + 1 < w && iv + 1 < h) {
        const uint8_t* p0 = bits + iv * bpl + iu * 4;
        const uint8_t* p1 = p0 + bpl;
        for (int c = 0; c < 4; ++c)
            out[c] = p0[c] * w00 + p0[4 + c] * w10 + p1[c] * w01 + p1[4 + c] * w11;
        return;
    }
    const auto tap = [&](int x, int y, uint32_t weight) {
        if (x < 0 || y < 0 || x >= w || y >= h || weight == 0)
            return;
        const uint8_t* p = bits + y * bpl + x * 4;
        for (int c = 0; c < 4; ++c)
            out[c] += p[c] * weight;
    };
    tap(iu, iv, w00);
    tap(iu + 1, iv, w10);
    tap(iu, iv + 1, w01);
    tap(iu + 1, iv + 1, w11);
}

inline void blendPixel(uint8_t* d, const uint32_t s16[4], uint32_t opacity)
{
    // s16 is in 0…255·2^16; scale by the opacity (0…256) and drop to 0…255.
    uint32_t s[4];
    for (int c = 0; c < 4; ++c)
        s[c] = uint32_t((uint64_t(s16[c]) * opacity + (1u << 23)) >> 24);
    if (s[3] == 0 && (s[0] | s[1] | s[2]) == 0)
        return;
    const uint32_t inv = 255 - std::min<uint32_t>(255, s[3]);
    for (int c = 0; c < 4; ++c)
        d[c] = uint8_t(std::min<uint32_t>(255, s[c] + div255(d[c] * inv)));
}

bool isWholePixelShift(const Mat4& h, int& dx, int& dy)
{
    constexpr double eps = 1e-9;
    if (std::abs(h.m11 - 1) > eps || std::abs(h.m22 - 1) > eps || std::abs(h.m12) > eps || std::abs(h.m21) > eps
        || std::abs(h.m14) > eps || std::abs(h.m24) > eps || std::abs(h.m44 - 1) > eps)
        return false;
    const double rx = std::round(h.m41), ry = std::round(h.m42);
    if (std::abs(h.m41 - rx) > 1e-6 || std::abs(h.m42 - ry) > 1e-6)
        return false;
    dx = int(rx);
    dy = int(ry);
    return true;
}

}  // namespace

double affineDeviation(const Mat4& h, double w, double hgt)
{
    double x0, y0, x1, y1, x2, y2, x3, y3, ww;
    h.project(0, 0, x0, y0, ww);
    h.project(w, 0, x1, y1, ww);
    h.project(0, hgt, x2, y2, ww);
    h.project(w, hgt, x3, y3, ww);
    // The affine map through the first three corners puts the fourth at c1 + c2 − c0.
    return std::hypot(x3 - (x1 + x2 - x0), y3 - (y1 + y2 - y0));
}

QRect CpuBackend::outputBounds(const QImage& image, const Mat4& h, const QRect& clip) const
{
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    for (const auto& [u, v] : {std::pair{0.0, 0.0}, {double(image.width()), 0.0}, {0.0, double(image.height())},
                                {double(image.width()), double(image.height())}}) {
        double x, y, w;
        h.project(u, v, x, y, w);
        if (!(w > 0) || !std::isfinite(x) || !std::isfinite(y))
            return {};
        minX = std::min(minX, x);
        minY = std::min(minY, y);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, y);
    }
    const double big = 1e7;
    if (maxX < -big || maxY < -big || minX > big || minY > big)
        return {};
    const QRect box(QPoint(int(std::floor(std::max(minX, -big))) - 1, int(std::floor(std::max(minY, -big))) - 1),
                    QPoint(int(std::ceil(std::min(maxX, big))) + 1, int(std::ceil(std::min(maxY, big))) + 1));
    return box.intersected(clip);
}

bool CpuBackend::warp(QImage& target, const QRect& clip, const QImage& input, const Mat4& h, double opacity)
{
    if (input.isNull() || !(opacity > 0))
        return false;
    const QImage image = input.format() == kFormat ? input : input.convertToFormat(kFormat);
    int sx = 0, sy = 0;
    if (isWholePixelShift(h, sx, sy) && clip == target.rect()) {
        kernels::blendOver(target, image, sx, sy, opacity, m_pool);
        return true;
    }
    const QRect area = outputBounds(image, h, clip);
    if (area.isEmpty())
        return false;
    const int iw = image.width(), ih = image.height();
    const bool affine = affineDeviation(h, iw, ih) <= 0.125;
    Mat4 inv;
    if (affine) {
        // The affine map through three corners, inverted.
        double x0, y0, x1, y1, x2, y2, w;
        h.project(0, 0, x0, y0, w);
        h.project(iw, 0, x1, y1, w);
        h.project(0, ih, x2, y2, w);
        Mat4 a;
        a.m11 = (x1 - x0) / iw;
        a.m12 = (y1 - y0) / iw;
        a.m21 = (x2 - x0) / ih;
        a.m22 = (y2 - y0) / ih;
        a.m41 = x0;
        a.m42 = y0;
        if (!a.invertHomography(inv))
            return false;
    } else if (!h.invertHomography(inv)) {
        return false;
    }
    const uint32_t op = uint32_t(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    const uint8_t* bits = image.constBits();
    const qsizetype bpl = image.bytesPerLine();
    const float fw = float(iw), fh = float(ih);
    m_pool.run(area.height(), [&](int r0, int r1) {
        for (int y = area.top() + r0; y < area.top() + r1; ++y) {
            uint8_t* row = target.scanLine(y);
            const double py = y + 0.5;
            const double px0 = area.left() + 0.5;
            // Homogeneous source coordinates at the row's first pixel and their step along x.
            double uh = px0 * inv.m11 + py * inv.m21 + inv.m41;
            double vh = px0 * inv.m12 + py * inv.m22 + inv.m42;
            double wh = px0 * inv.m14 + py * inv.m24 + inv.m44;
            for (int x = area.left(); x <= area.right(); ++x, uh += inv.m11, vh += inv.m12, wh += inv.m14) {
                float u, v;
                if (affine) {
                    u = float(uh);
                    v = float(vh);
                } else {
                    if (!(wh > 0))
                        continue;
                    u = float(uh / wh);
                    v = float(vh / wh);
                }
                if (!(u > -0.5f && v > -0.5f && u < fw + 0.5f && v < fh + 0.5f))
                    continue;
                uint32_t s[4];
                sample(bits, bpl, iw, ih, u, v, s);
                blendPixel(row + x * 4, s, op);
            }
        }
    });
    return affine;
}

void CpuBackend::drawShadow(QImage& target, const PosedQuad& quad, const Mat4& h)
{
    const QuadShadow& s = *quad.shadow;
    const double sigma = std::max(0.0, s.sigma);
    // Decimate the silhouette so the blur stays short; the warp scales it back up.
    const int f = std::clamp(int(sigma / 2), 1, 8);
    QImage small = kernels::downscale(quad.image, f, m_pool);
    if (small.isNull())
        return;
    kernels::ColourMatrix m;
    m.r = m.g = m.b = {0, 0, 0, 0};
    m.bias = {s.colour.redF(), s.colour.greenF(), s.colour.blueF(), 0};
    m.a = {0, 0, 0, s.colour.alphaF()};
    kernels::colourMatrix(small, m, m_pool);
    const double smallSigma = std::sqrt(std::max(0.0, sigma * sigma - (f * f - 1) / 12.0)) / f;
    const int pad = int(std::ceil(3 * smallSigma)) + 1;
    QImage padded(small.width() + 2 * pad, small.height() + 2 * pad, kFormat);
    if (padded.isNull())
        return;
    padded.fill(Qt::transparent);
    kernels::blendOver(padded, small, pad, pad, 1.0, m_pool);
    const QImage blurred = smallSigma > 0.05 ? kernels::gaussianBlur(padded, smallSigma, m_pool) : padded;
    const Mat4 place = Mat4::scale(f, f, 1) * Mat4::translation(-pad * f + s.dx, -pad * f + s.dy, 0);
    warp(target, target.rect(), blurred, place * h, quad.opacity * s.opacity);
}

void CpuBackend::drawQuad(QImage& target, const PosedQuad& quad, double scale)
{
    const Mat4 h = scale == 1 ? quad.homography : quad.homography * Mat4::scale(scale, scale, 1);
    if (quad.shadow && quad.shadow->opacity > 0)
        drawShadow(target, quad, h);
    warp(target, target.rect(), quad.image, h, quad.opacity);
}

bool CpuBackend::draw(const DisplayList& list, QImage& target)
{
    if (target.format() != kFormat || target.size() != list.pixelSize || target.isNull())
        return false;
    const QColor bg = list.background;
    target.fill(qPremultiply(bg.rgba()));
    const auto& quads = list.quads;
    for (size_t i = 0; i < quads.size();) {
        if (!quads[i].soft) {
            drawQuad(target, quads[i], 1);
            ++i;
            continue;
        }
        // A run of soft quads: half resolution, then one scale-up over their joint bounds.
        size_t end = i;
        while (end < quads.size() && quads[end].soft)
            ++end;
        const QSize half((target.width() + 1) / 2, (target.height() + 1) / 2);
        if (m_softScratch.size() != half)
            m_softScratch = QImage(half, kFormat);
        if (m_softScratch.isNull())
            return false;
        QRect used;
        for (size_t k = i; k < end; ++k)
            used |= outputBounds(quads[k].image, quads[k].homography * Mat4::scale(0.5, 0.5, 1), m_softScratch.rect());
        used = used.adjusted(-2, -2, 2, 2).intersected(m_softScratch.rect());
        if (!used.isEmpty()) {
            for (int y = used.top(); y <= used.bottom(); ++y)
                std::fill_n(reinterpret_cast<uint32_t*>(m_softScratch.scanLine(y)) + used.left(), used.width(), 0u);
            for (size_t k = i; k < end; ++k)
                drawQuad(m_softScratch, quads[k], 0.5);
            const QImage region = m_softScratch.copy(used);
            warp(target, target.rect(), region,
                 Mat4::translation(used.left(), used.top(), 0) * Mat4::scale(2, 2, 1), 1.0);
        }
        i = end;
    }
    return true;
}

}  // namespace glyphory
