#pragma once
// The stage's pixel kernels on premultiplied ARGB32 images (bytes B, G, R, A in memory).
// Each splits its rows over a RowPool; the loops run over plain float or byte rows so the
// compiler can vectorise them. Inputs of another format are converted first. None throws;
// a null or empty input gives a null image (or leaves the image as it was).

#include <QColor>
#include <QImage>
#include <QPointF>

#include <array>

namespace glyphory {

class ImageRecycler;
class RowPool;

namespace kernels {

// Gaussian blur with clamp-to-edge borders, same size out. Sigma in pixels; sigma <= 0 copies.
// Large sigmas are blurred on a decimated copy and scaled back up; the combined spread is sigma.
// With a recycler, small sigmas (up to 2) take their images from it instead of allocating.
QImage gaussianBlur(const QImage& image, double sigma, RowPool& pool, ImageRecycler* recycler = nullptr);

// Horizontal box blur of odd width `width` (1 returns a copy); pixels outside are transparent.
// With a recycler the result takes its memory.
QImage boxBlurHorizontal(const QImage& image, int width, RowPool& pool, ImageRecycler* recycler = nullptr);

// A colour matrix on unpremultiplied colour, as rows: out.r = r·R + bias[0] …, out.a = a·A + bias[3];
// each vector weighs (r, g, b, a) in 0…1.
struct ColourMatrix {
    std::array<double, 4> r { 1, 0, 0, 0 };
    std::array<double, 4> g { 0, 1, 0, 0 };
    std::array<double, 4> b { 0, 0, 1, 0 };
    std::array<double, 4> a { 0, 0, 0, 1 };
    std::array<double, 4> bias { 0, 0, 0, 0 };

    // Black with the alpha kept and scaled: the silhouette used by shadows.
    static ColourMatrix silhouette(double alphaScale = 1)
    {
        ColourMatrix m;
        m.r = m.g = m.b = { 0, 0, 0, 0 };
        m.a = { 0, 0, 0, alphaScale };
        return m;
    }
};
void colourMatrix(QImage& image, const ColourMatrix& matrix, RowPool& pool);

// Multiplies the image by a linear ramp (destination-in): coverage `from` at p0, `to` at p1,
// held beyond both ends. Points in pixel coordinates (pixel centres at +0.5).
void linearMask(QImage& image, QPointF p0, QPointF p1, double from, double to, RowPool& pool);

// An image of `width` x `height` holding a radial gradient around `centre` from colour c0 at
// radius r0 to c1 at r1, held beyond both ends (colours straight, output premultiplied).
QImage radialGradient(
    int width, int height, QPointF centre, double r0, double r1, QColor c0, QColor c1, RowPool& pool);

// The stage glow tint: un-premultiplies, adds the colour's red, green and blue, clamps each to
// 1, keeps alpha, premultiplies again.
void tint(QImage& image, QColor colour, RowPool& pool);

// Fades the four edge bands of width `edge` pixels to transparent at the border, the bands
// multiplying in the corners.
void feather(QImage& image, double edge, RowPool& pool);

// Luminance unsharp mask: the difference between the Rec. 709 luma and its Gaussian blur of
// `sigma` pixels, times `amount`, added to red, green and blue alike (clamped to alpha).
void lumaSharpen(QImage& image, double sigma, double amount, RowPool& pool);

// Source-over of `top` onto `bottom` at integer offset (dx, dy), times `opacity`.
void blendOver(QImage& bottom, const QImage& top, int dx, int dy, double opacity, RowPool& pool);

// Box-averages by an integer factor (partial blocks average what they hold).
QImage downscale(const QImage& image, int factor, RowPool& pool);

} // namespace kernels
} // namespace glyphory
