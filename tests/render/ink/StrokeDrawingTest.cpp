// Stroke colours, marching dashes, the laser trail's fade and the vector pens' degenerate cases.

#include "render/ink/StrokeDrawing.h"
#include "render/ink/OverlayInkRenderer.h"

#include "tests/render/ink/InkFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace glyphory {
namespace {

using test::inkStroke;
using test::wave;

QImage clear(int w = 200, int h = 150)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

TEST(StrokeDrawing, ColoursComeFromTheHexTextOnlyWhenItIsHashAndSixDigits)
{
    Stroke s = inkStroke("pen", wave(3, 0, 1), 0.01, 0.5, std::nullopt, false, ColourRole::composition);
    const RGB role = colourRGB(ColourRole::composition);
    struct Row {
        std::optional<std::string> hex;
        RGB vector; // vector pens: the role colour when unusable
        RGB overlay; // dashes: black when unusable, "#" optional
    };
    const RGB orange { 1, 128 / 255.0, 0 };
    const std::vector<Row> rows {
        { "#FF8000", orange, orange },
        { "FF8000", role, orange },
        { "#FFF", role, {} },
        { "#FF80001", role, {} },
        { "#GG8000", role, {} },
        { std::nullopt, role, {} },
        { "#ff8000", orange, orange },
        { "FF800", role, {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hex.value_or("(none)"));
        s.style.colorHex = row.hex;
        const auto c = StrokeDrawing::strokeColour(s);
        EXPECT_EQ((RGB { c.red, c.green, c.blue }), row.vector);
        EXPECT_EQ(c.alpha, 0.5);
        EXPECT_EQ(OverlayInkRenderer::color(row.hex), row.overlay);
    }
}

QImage dashed(double time, double rectWidth = 100)
{
    QImage image = clear();
    QPainter p(&image);
    OverlayInkRenderer::drawDashedStroke(
        wave(30, 0, 1), InkStyle { "dashed", 0.001, 1, "#000000" }, QRectF(10, 10, rectWidth, 120), p, time);
    return image;
}

TEST(StrokeDrawing, DashesMarchThirtyPointsASecond)
{
    // 100 points wide: the 1.5-point minimum width, dashes 9 and gaps 6, a period of 15 points,
    // which the dashes cover in half a second.
    EXPECT_GT(test::inkedPixels(dashed(0)), 200);
    EXPECT_EQ(test::maxChannelDifference(dashed(0), dashed(0.5)), 0);
    EXPECT_EQ(test::maxChannelDifference(dashed(0.1), dashed(2.6)), 0);
    EXPECT_GT(test::maxChannelDifference(dashed(0), dashed(0.25)), 200);
    // Nothing for an empty rectangle, one point or a clock that is not a number.
    EXPECT_EQ(test::inkedPixels(dashed(0, 0)), 0);
    QImage one = clear();
    QPainter p(&one);
    OverlayInkRenderer::drawDashedStroke(
        wave(1, 0, 1), InkStyle { "dashed", 0.01, 1 }, QRectF(0, 0, 100, 100), p, 0);
    EXPECT_EQ(test::inkedPixels(one), 0);
}

TEST(StrokeDrawing, TheLaserTrailFadesWithinHalfASecond)
{
    const QRectF rect(0, 0, 200, 150);
    const auto draw = [&](const std::vector<StrokePoint>& points, double now) {
        QImage image = clear();
        QPainter p(&image);
        OverlayInkRenderer::drawLaserTrail(points, rect, p, now);
        return image;
    };
    // One point: only the head, radius max(4, 2) = 4, while younger than half a second.
    const QImage head = draw({ StrokePoint { 1, 0.5, 0.5, 1 } }, 1.2);
    EXPECT_NEAR(test::inkedPixels(head), 3.14159 * 16, 12);
    EXPECT_EQ(qAlpha(head.pixel(100, 75)), 153); // 1 − 2 × 0.2
    EXPECT_EQ(test::inkedPixels(draw({ StrokePoint { 1, 0.5, 0.5, 1 } }, 1.5)), 0);
    // A segment whose later point is 0.25 s old is half transparent; the head is gone at 0.5 s.
    const QImage segment = draw({ StrokePoint { 0.9, 0.1, 0.5, 1 }, StrokePoint { 1, 0.5, 0.5, 1 } }, 1.25);
    EXPECT_NEAR(qAlpha(segment.pixel(50, 75)), 128, 2);
    EXPECT_EQ(qRed(segment.pixel(50, 75)), qAlpha(segment.pixel(50, 75))); // pure red, premultiplied
    EXPECT_EQ(
        test::inkedPixels(draw({ StrokePoint { 0.9, 0.1, 0.5, 1 }, StrokePoint { 1, 0.5, 0.5, 1 } }, 1.5)),
        0);
}

TEST(StrokeDrawing, VectorPensNeedTwoDrawnPointsAndAWidth)
{
    const QRectF rect(0, 0, 200, 150);
    const auto inked = [&](const Stroke& s, double t) {
        QImage image = clear();
        QPainter p(&image);
        StrokeDrawing::drawVectorPens({ &s }, p, t, rect);
        return test::inkedPixels(image);
    };
    const Stroke pen = inkStroke("pen", wave(10, 0, 1), 0.02, 1, std::nullopt, false);
    EXPECT_GT(inked(pen, 1), 300);
    EXPECT_EQ(inked(pen, 0), 0); // one point drawn by t
    for (const double width : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN() }) {
        Stroke thin = pen;
        thin.style.width = width; // never a one-pixel hairline
        EXPECT_EQ(inked(thin, 1), 0) << width;
    }
    // Pressure 1 gives 1.2 widths, pressure 0 gives 0.4: a two-point segment each way.
    Stroke heavy = inkStroke("pen", { StrokePoint { 0, 0.1, 0.5, 1 }, StrokePoint { 1, 0.9, 0.5, 1 } }, 0.05,
        1, std::nullopt, false);
    Stroke light = heavy;
    light.points[1].pressure = 0;
    EXPECT_NEAR(double(inked(heavy, 1)) / inked(light, 1), 3.0, 0.3);
}

TEST(StrokeDrawing, PenDataStrokesTheModelCannotDrawFallBackToVectorPens)
{
    const QRectF rect(0, 0, 200, 150);
    // Pen data under a pen id the model does not know: drawn by the vector pens, not lost.
    const Stroke unknown = inkStroke("fineliner", wave(20, 0, 1), 0.02, 1, "#000000");
    InkCompositor compositor;
    QImage image = clear();
    QPainter p(&image);
    StrokeDrawing::drawStrokes({ VisibleStroke { unknown, 1, 0 } }, compositor, p,
        InkPass { false, false, std::nullopt, 2, rect, 1, 1 });
    p.end();
    EXPECT_GT(test::inkedPixels(image), 300);
    EXPECT_EQ(compositor.cachedCount(), 0u);
}

} // namespace
} // namespace glyphory

namespace glyphory {
namespace {

TEST(StrokeDrawing, HostileStrokesNeverHangOrCrashTheOverlaysAndVectorPens)
{
    // Thousands of points zigzagging across far more than the pane (every segment mostly out of
    // sight), with dashes and dots as fine and lines as wide as the numbers allow. Before lines
    // were clipped to what can be seen, the laser trail alone took over a minute here.
    std::vector<StrokePoint> zigzag;
    zigzag.reserve(4096);
    for (int i = 0; i < 4096; ++i)
        zigzag.push_back(StrokePoint { 1, i % 2 ? 16.0 : -16.0, i % 3 ? 16.0 : -16.0, 1 });
    const QRectF rect(0, 0, 400, 300);
    QImage image = clear(400, 300);
    QPainter p(&image);
    OverlayInkRenderer::drawDashedStroke(zigzag, InkStyle { "dashed", 0.001, 1 }, rect, p, 1e300);
    OverlayInkRenderer::drawLaserTrail(zigzag, rect, p, 1);
    for (const char* pen : { "pen", "pk.monoline", "highlighter" }) {
        for (const double width : { 1e-12, 0.001, 1e12 }) {
            const Stroke s = inkStroke(pen, zigzag, width, 1, std::nullopt, false, ColourRole::technical);
            StrokeDrawing::drawVectorPens({ &s }, p, 1, rect);
        }
    }
    p.end();
    EXPECT_GT(test::inkedPixels(image), 1000);
}

} // namespace
} // namespace glyphory

namespace glyphory {
namespace {

std::vector<VisibleStroke> penInk()
{
    std::vector<VisibleStroke> out;
    out.reserve(4);
    for (int i = 0; i < 4; ++i)
        out.push_back({ inkStroke(i % 2 ? "pk.pen" : "pk.watercolor",
                            wave(30, i, i + 1, i * 0.2, 0.3 + 0.12 * i), 0.02, 0.9, "#1F4E9A"),
            1, 0 });
    return out;
}

TEST(StrokeDrawing, ZoomedAndSnappedInkKeysTheCacheOnWholePixels)
{
    const QRectF ink(0, 0, 200, 150);
    const auto visible = penInk();
    for (const bool snap : { true, false }) {
        SCOPED_TRACE(snap);
        InkCompositor compositor;
        // The same view twice, its clip a hair apart, share one cached picture; a view a whole
        // point away gets its own.
        for (const double nudge : { 0.0, 0.001, 1.0 }) {
            QImage image = clear(520, 390);
            QPainter p(&image);
            p.scale(2 * 1.3, 2 * 1.3);
            p.setClipRect(QRectF(20.31 + nudge, 10.2, 120, 90));
            StrokeDrawing::drawStrokes(
                visible, compositor, p, InkPass { snap, false, std::nullopt, 10, ink, 2, 1.3 });
        }
        EXPECT_EQ(compositor.cachedCount(), 2u);
    }
}

TEST(StrokeDrawing, TheCanonicalImageLandsWhereTheDirectOneDoes)
{
    const QRectF ink(10, 10, 180, 135);
    const auto draw = [&](bool canonical) {
        QImage image = clear(400, 300);
        QPainter p(&image);
        p.scale(2, 2);
        InkCompositor compositor;
        StrokeDrawing::drawStrokes(
            penInk(), compositor, p, InkPass { false, canonical, std::nullopt, 10, ink, 2, 1 });
        return image;
    };
    const QImage direct = draw(false), canonical = draw(true);
    if (const char* keep = std::getenv("GLYPHORY_INK_OUT")) {
        direct.save(QString::fromStdString(std::string(keep) + "/direct.png"));
        canonical.save(QString::fromStdString(std::string(keep) + "/canonical.png"));
    }
    EXPECT_GT(test::inkedPixels(direct), 5000);
    // Drawn at a power-of-two density and scaled into place: close, not identical.
    EXPECT_GE(test::psnr(direct, canonical), 30);
}

} // namespace
} // namespace glyphory
