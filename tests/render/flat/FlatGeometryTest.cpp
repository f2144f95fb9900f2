// Frame geometry, the selfie crop, dark-ink lightening and the six-copy motion blur, the blur
// checked against a direct float evaluation of the documented sampling (bottom-left pixel
// space, bilinear, transparent outside).

#include "render/flat/BaseMotion.h"
#include "render/flat/FlatDrawing.h"
#include "render/flat/FlatRenderer.h"
#include "render/flat/FrameGeometry.h"
#include "render/scene/SelfieCropRect.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace glyphory {
namespace {

FrameState square(std::optional<ViewportSample> v)
{
    FrameState f;
    f.layout.photoPane = QRectF(0, 0, 100, 100);
    f.layout.photoRect = QRectF(0, 0, 100, 100);
    f.viewport = v;
    return f;
}

TEST(FlatGeometry, PhotoContentRectUnderTheViewport)
{
    struct Case {
        double zoom, cx, cy;
        QRectF want;
    };
    // At zoom 2 with cx 0 the photo is 200 wide and its left edge sits at the pane's centre, 50;
    // it spans 50 to 250 and the pane cuts it to 50…100. At 0.5 it is 50 wide, from 25 to 75. Zoom
    // 0 and infinity give the plain photo rectangle, as if there were no viewport.
    for (const Case& c :
        std::vector<Case> { { 1, 0.5, 0.5, { 0, 0, 100, 100 } }, { 2, 0.5, 0.5, { 0, 0, 100, 100 } },
            { 2, 0, 0.5, { 50, 0, 50, 100 } }, { 0.5, 0.5, 0.5, { 25, 25, 50, 50 } },
            { 0, 0.5, 0.5, { 0, 0, 100, 100 } }, { INFINITY, 0.5, 0.5, { 0, 0, 100, 100 } } }) {
        const auto r = FlatRenderer::photoContentRect(square(ViewportSample { 0, {}, c.zoom, c.cx, c.cy }));
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.want) << c.zoom << " " << c.cx;
    }
    // On a canvas frame the same viewport is ignored: the whole rectangle comes back, not { 50, 0,
    // 50, 100 }.
    FrameState canvas = square(ViewportSample { 0, {}, 2, 0, 0.5 });
    canvas.canvas = true;
    EXPECT_EQ(*FlatRenderer::photoContentRect(canvas), QRectF(0, 0, 100, 100));
    FrameState thin = square(std::nullopt);
    thin.layout.photoRect = QRectF(0, 0, 0.5, 100);
    EXPECT_FALSE(FlatRenderer::photoContentRect(thin));
    thin.layout.photoRect.reset();
    EXPECT_FALSE(FlatRenderer::photoContentRect(thin));
}

TEST(FlatGeometry, LoupeRect)
{
    FrameState f = square(std::nullopt);
    f.layout.photoPane = QRectF(0, 0, 1000, 1000);
    f.layout.photoRect = QRectF(0, 0, 1000, 1000);
    f.magnifier = MagnifierSample { 0, true, 0.5, 0.5, 0.001, 2 };
    // Centre 0.5 × 1000 = 500, so the left edge is 500 − 44 = 456 and the side 2 × 44 = 88.
    EXPECT_EQ(flat::loupeRect(f), QRectF(456, 456, 88, 88)); // radius 4, grown by 40
    f.magnifier->zoom = 0;
    EXPECT_TRUE(flat::loupeRect(f).isNull());
}

TEST(FlatGeometry, SelfieCrop)
{
    const QRectF base(0.125, 0, 0.75, 1);
    EXPECT_EQ(selfieCropRect(std::nullopt, base), base);
    EXPECT_EQ(selfieCropRect(SelfieCrop { 1, 0.5, 0.5 }, base), base);
    // Zoom 2 halves the side. Centred on 0.9 the crop would run from 0.65 to 1.15, so it is pushed
    // back to start at 0.5; centred on 0.1 it would start at −0.15 and is pushed to 0.
    EXPECT_EQ(selfieCropRect(SelfieCrop { 2, 0.9, 0.1 }, QRectF(0, 0, 1, 1)), QRectF(0.5, 0, 0.5, 0.5));
    // Width 1/3, not 1/5: the zoom is capped at 3.
    EXPECT_EQ(selfieCropRect(SelfieCrop { 5, 0.5, 0.5 }, QRectF(0, 0, 1, 1)).width(), 1.0 / 3);
    // A centre of −1 ends at the left edge, while NaN falls back to the middle: 0.5 − 0.25 = 0.25.
    EXPECT_EQ(selfieCropRect(SelfieCrop { 2, -1, NAN }, QRectF(0, 0, 1, 1)), QRectF(0, 0.25, 0.5, 0.5));
}

TEST(FlatGeometry, LightenDarkInk)
{
    QImage image(5, 1, QImage::Format_ARGB32_Premultiplied);
    // Stored premultiplied values decide: all three channels at 40 still count as dark, one at 41
    // or 80 does not. Dark ink takes its alpha in each colour channel, which is white at the same
    // coverage, so alpha 200 gives 200, 200, 200. The fully transparent pixel stays as it is.
    const QRgb in[] = { qRgba(0, 0, 0, 255), qRgba(40, 40, 40, 200), qRgba(41, 0, 0, 200), qRgba(0, 0, 0, 0),
        qRgba(10, 80, 10, 200) };
    const QRgb want[] = { qRgba(255, 255, 255, 255), qRgba(200, 200, 200, 200), in[2], in[3], in[4] };
    for (int x = 0; x < 5; ++x)
        reinterpret_cast<QRgb*>(image.scanLine(0))[x] = in[x];
    flat::lightenDarkInk(image);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(reinterpret_cast<const QRgb*>(image.constScanLine(0))[x], want[x]) << x;
}

// Panning frame over a 400 × 300 point pane at 1 pixel per point.
FrameState panning(double dx)
{
    FrameState f;
    f.layout.photoPane = QRectF(0, 0, 400, 300);
    f.layout.photoRect = QRectF(0, 0, 400, 300);
    f.viewport = ViewportSample { 0, {}, 2, 0.5, 0.5 };
    // Six samples, spread evenly about the centre: dx 0.004 gives cx 0.49 to 0.51. The zoom runs
    // from 2 to 2.1 whatever dx is, so panning(0) still moves.
    for (int i = 0; i < 6; ++i)
        f.viewportMotion.push_back(ViewportSample { 0, {}, 2 + 0.02 * i, 0.5 + dx * (i - 2.5), 0.5 });
    return f;
}

QImage testPicture()
{
    // Hard stripe edges make a sideways shift visible. All is painted over opaque black, so each
    // pixel has alpha 255 and transparency enters the blur only from outside the picture.
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    for (int i = 0; i < 20; ++i)
        p.fillRect(QRectF(20 * i, 0, 10, 300), QColor(255, 40 * (i % 6), 0));
    p.fillRect(QRectF(150, 100, 100, 100), QColor(30, 200, 250, 128));
    return image;
}

// The documented blur evaluated directly, in float, with the image's origin at the bottom left.
QImage referenceBlur(const QImage& image, const FrameState& f, const QRectF& T)
{
    const double k = image.width() / T.width();
    const auto& P = f.layout.photoPane;
    const auto& PR = *f.layout.photoRect;
    const double Z = f.viewport->zoom;
    const double Ax = PR.left() + f.viewport->cx * PR.width(), Ay = PR.top() + f.viewport->cy * PR.height();
    std::vector<std::array<double, 3>> maps;
    double D = 0;
    // A photo point x shows at C + (x − A) · Z under the settled viewport, C being the pane's
    // centre, and at C + (x − a) · z under a sample. Eliminating x gives q → r · q + C · (1 − r) +
    // (A − a) · z. For the last sample of panning(0.004), r = 1.05 and tx = 200 · −0.05 − 4 · 2.1
    // = −18.4.
    for (const auto& v : f.viewportMotion) {
        const double r = v.zoom / Z;
        const double ax = PR.left() + v.cx * PR.width(), ay = PR.top() + v.cy * PR.height();
        const double tx = P.center().x() * (1 - r) + (Ax - ax) * v.zoom;
        const double ty = P.center().y() * (1 - r) + (Ay - ay) * v.zoom;
        maps.push_back({ r, tx, ty });
        for (const QPointF q : { P.topLeft(), P.bottomRight(), P.topRight(), P.bottomLeft() })
            D = std::max(D, 2 * std::hypot(r * q.x() + tx - q.x(), r * q.y() + ty - q.y()));
    }
    // Half of D is the farthest a pane corner moves. For panning(0.004) that is hypot(18.4, 7.5) ≈
    // 19.87, so D ≈ 39.7 and damp = 0.025 · 300 / 39.7 ≈ 0.19, which cuts that corner's move to
    // 3.75 points.
    const double damp = std::min(1.0, 0.025 * std::min(P.width(), P.height()) / D);
    const int w = image.width(), h = image.height();
    // Bottom-left sampling: pixel (i, j) counted from the bottom row.
    auto at = [&](int i, int j, int ch) -> double {
        if (i < 0 || j < 0 || i >= w || j >= h)
            return 0;
        const QRgb p = image.pixel(i, h - 1 - j);
        return ch == 0 ? qRed(p) : ch == 1 ? qGreen(p) : ch == 2 ? qBlue(p) : qAlpha(p);
    };
    QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            double sum[4] = { 0, 0, 0, 0 };
            for (const auto& m : maps) {
                const double s = (m[0] - 1) * damp + 1;
                const double ox = ((s - 1) * T.left() + m[1] * damp) * k;
                // Rows count up from the bottom of T while ty points down, hence T.bottom() and
                // signs opposite to those of ox.
                const double oy = ((1 - s) * T.bottom() - m[2] * damp) * k;
                // Goes backwards from the output pixel's centre to the source, so each output
                // pixel gets a value; the last 0.5 returns from centre to index.
                const double sx = (i + 0.5 - ox) / s - 0.5, sy = (j + 0.5 - oy) / s - 0.5;
                const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
                const double fx = sx - x0, fy = sy - y0;
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += (at(x0, y0, ch) * (1 - fx) + at(x0 + 1, y0, ch) * fx) * (1 - fy)
                        + (at(x0, y0 + 1, ch) * (1 - fx) + at(x0 + 1, y0 + 1, ch) * fx) * fy;
            }
            out.setPixel(i, h - 1 - j,
                qRgba(int(std::lround(sum[0] / 6)), int(std::lround(sum[1] / 6)),
                    int(std::lround(sum[2] / 6)), int(std::lround(sum[3] / 6))));
        }
    return out;
}

TEST(FlatMotionBlur, MovingViewportMatchesTheReference)
{
    const QImage image = testPicture();
    const FrameState f = panning(0.004);
    const QImage ours = flat::applyBaseMotion(image, f, std::nullopt, QRectF(0, 0, 400, 300));
    const QImage ref = referenceBlur(image, f, QRectF(0, 0, 400, 300));
    int worst = 0, changed = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const QRgb a = ours.pixel(x, y), b = ref.pixel(x, y);
            worst = std::max({ worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b)) });
            changed += a != image.pixel(x, y);
        }
    EXPECT_LE(worst, 3);
    EXPECT_GT(changed, 400 * 300 / 4); // the stripes are smeared
}

// The blur's fixed-point sampling pixel by pixel: each copy's two source rows blended per byte
// in 1/128 steps, then its two columns, transparent outside; the six summed and divided by 6,
// rounded half up. The kernel works in runs of columns and bands of rows; it must agree exactly.
QImage integerBlur(const QImage& image, const std::array<flat::MotionCopy, 6>& copies, const QRect& region)
{
    const auto fixed = [](double dst, double s, double d) {
        // In 1/128 pixels: dst 10, s 1, d 0.25 gives 9.75 · 128 = 1248, which splits into pixel 9
        // and weight 96. The clamp comes before the cast, since a double beyond the int32 range
        // has no defined conversion.
        return std::int32_t(std::clamp(((dst + 0.5 - d) / s - 0.5) * 128.0, -1.0e8, 1.0e8));
    };
    const auto byteAt = [&](int x, int y, int b) -> int {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
            return 0;
        return image.constScanLine(y)[x * 4 + b];
    };
    QImage out = image.copy();
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            for (int b = 0; b < 4; ++b) {
                int sum = 0;
                for (const auto& c : copies) {
                    const std::int32_t sx = fixed(x, c.s, c.dx), sy = fixed(y, c.s, c.dy);
                    // The shift rounds down for negative positions too: −32, a quarter pixel left
                    // of the edge, gives pixel −1 and weight 96.
                    const int x0 = sx >> 7, y0 = sy >> 7, wx = sx & 127, wy = sy & 127;
                    const auto column = [&](int cx) {
                        // Rounded to a byte here and again across the columns, so swapping the two
                        // steps could change the result.
                        return (byteAt(cx, y0, b) * (128 - wy) + byteAt(cx, y0 + 1, b) * wy + 64) >> 7;
                    };
                    sum += (column(x0) * (128 - wx) + column(x0 + 1) * wx + 64) >> 7;
                }
                // Adding 3 rounds halves up: a sum of 9 gives 12 / 6 = 2, a sum of 8 gives 11 / 6
                // = 1.
                out.scanLine(y)[x * 4 + b] = std::uint8_t((sum + 3) / 6);
            }
    return out;
}

TEST(FlatMotionBlur, KernelMatchesFixedPointSamplingAtEveryEdge)
{
    const QImage image = testPicture();
    struct Case {
        const char* name;
        std::array<flat::MotionCopy, 6> copies;
        QRect region;
    };
    const auto spread = [](double s0, double ds, double dx0, double ddx, double dy0, double ddy) {
        std::array<flat::MotionCopy, 6> c {};
        for (int i = 0; i < 6; ++i)
            c[std::size_t(i)] = { s0 + ds * i, dx0 + ddx * i, dy0 + ddy * i };
        return c;
    };
    // Off every side, dx runs −395, −237 … 395 on a 400 wide picture, so the outermost copies keep
    // 5 columns. The whole-pixel pan has zero blend weights throughout, and the clipped region
    // ends at column 317 + 83 − 1 = 399, the last one.
    const Case cases[] = {
        { "zooming, whole raster", spread(0.99, 0.004, 1.3, 0.2, -0.7, 0.3), image.rect() },
        { "whole-pixel pan", spread(1, 0, -3, 1, 2, -1), image.rect() },
        { "copies off every side", spread(1, 0, -395, 158, -290, 116), image.rect() },
        { "shrunk copies, padding between", spread(0.5, 0.05, 30.25, 7.5, 20.5, 3.1), image.rect() },
        { "clipped region at the right edge", spread(1.01, 0.002, -2.6, 0.9, 0.4, 0.1),
            QRect(317, 41, 83, 190) },
        { "one column, one row", spread(1.02, 0.01, 0.5, 0.3, 0.5, 0.3), QRect(399, 299, 1, 1) },
    };
    for (const Case& c : cases) {
        const QImage want = integerBlur(image, c.copies, c.region);
        // Splitting into bands may not change a single byte, so both band arguments face the same
        // expected image.
        for (int bands : { 1, 0 })
            ASSERT_EQ(flat::averageCopies(image, c.copies, c.region, bands), want)
                << c.name << ", bands " << bands;
    }
    // Not premultiplied: converted first, same answer.
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(flat::averageCopies(plain, cases[0].copies, image.rect()),
        integerBlur(
            plain.convertToFormat(QImage::Format_ARGB32_Premultiplied), cases[0].copies, image.rect()));
}

TEST(FlatMotionBlur, StillOrMalformedMotionLeavesTheImage)
{
    const QImage image = testPicture();
    FrameState still = panning(0);
    // The zoom still varies in panning(0), so each sample is set to the settled viewport.
    for (auto& v : still.viewportMotion)
        v = *still.viewport;
    // Equal cache keys mean the very same image data came back, not an equal copy.
    EXPECT_EQ(flat::applyBaseMotion(image, still, std::nullopt, QRectF(0, 0, 400, 300)).cacheKey(),
        image.cacheKey());
    for (int n : { 5, 7 }) {
        FrameState f = panning(0.004);
        // Five drops the last sample, seven repeats it; with either count the image is left alone.
        f.viewportMotion.resize(std::size_t(n), f.viewportMotion.back());
        EXPECT_EQ(flat::applyBaseMotion(image, f, std::nullopt, QRectF(0, 0, 400, 300)).cacheKey(),
            image.cacheKey());
    }
    FrameState broken = panning(0.004);
    broken.viewportMotion[2].cx = NAN;
    broken.viewportMotion[3].zoom = 1e300;
    EXPECT_EQ(flat::applyBaseMotion(image, broken, std::nullopt, QRectF(0, 0, 400, 300)).cacheKey(),
        image.cacheKey());
    // A clip that misses the target: a new image equal to the input.
    const QImage missed
        = flat::applyBaseMotion(image, panning(0.004), QRectF(500, 0, 10, 10), QRectF(0, 0, 400, 300));
    EXPECT_EQ(missed, image);
}

TEST(FlatMotionBlur, ClipKeepsTheOutsideUnchanged)
{
    const QImage image = testPicture();
    const QImage out
        = flat::applyBaseMotion(image, panning(0.004), QRectF(0, 0, 200, 300), QRectF(0, 0, 400, 300));
    for (int y = 0; y < 300; y += 7)
        for (int x = 200; x < 400; x += 3)
            ASSERT_EQ(out.pixel(x, y), image.pixel(x, y));
    // Otherwise an image not blurred at all would pass.
    EXPECT_NE(out.copy(0, 0, 200, 300), image.copy(0, 0, 200, 300));
}

TEST(FlatMotionBlur, LayersBlurOnlyWhileTheViewportMoves)
{
    FrameState f = panning(0.004);
    QImage picture = testPicture();
    f.photo = picture;
    FlatRenderer r;
    const RenderCanvas c { 400, 300, 30, 1 };
    const auto moving = r.layers(f, c);
    FrameState still = f;
    for (auto& v : still.viewportMotion)
        v = *still.viewport;
    // Same renderer, straight after the moving frame: a blurred base kept from that call would
    // make the comparisons below fail.
    const auto steady = r.layers(still, c);
    ASSERT_TRUE(moving && steady);
    EXPECT_NE(moving->base, steady->base);
    FrameState none = f;
    none.viewportMotion.clear();
    const auto plain = FlatRenderer().layers(none, c);
    ASSERT_TRUE(plain);
    EXPECT_EQ(steady->base, plain->base);
}

} // namespace
} // namespace glyphory
