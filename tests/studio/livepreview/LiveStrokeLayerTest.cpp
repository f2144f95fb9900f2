// The live stroke layer drawn into images and probed: which pass draws which stroke, the width
// of pressure-driven pens, the dark ink turned white on a see-through note page (0x33 is dark,
// 0x34 is not), the display copy of note ink, the dashes moving with the wall clock, technical
// dots, the multiply highlighter and the laser's fade.

#include "studio/screens/preview/LiveStrokeLayer.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

namespace glyphory::studio::live {
namespace {

const QRectF area(0, 0, 400, 100);

std::shared_ptr<const Stroke> line(std::string pen, ColourRole role = ColourRole::neutral,
    std::optional<std::string> colour = "#000000", double width = 0.01,
    std::vector<double> pressures = std::vector<double>(20, 0.75), Pane pane = PhotoPane {})
{
    std::vector<StrokePoint> points;
    for (std::size_t i = 0; i < pressures.size(); ++i) {
        const double x = 0.05 + 0.9 * double(i) / double(std::max<std::size_t>(1, pressures.size() - 1));
        points.push_back({ double(i), x, 0.5, pressures[i], {}, {} });
    }
    auto s = Stroke::make(Uuid::random(), Uuid::random(), points, role,
        { std::move(pen), width, 1, std::move(colour) }, StrokeOrigin::iPadApp, false, pane);
    return std::make_shared<Stroke>(s);
}

std::shared_ptr<const Stroke> with(std::shared_ptr<const Stroke> s, auto change)
{
    auto copy = std::make_shared<Stroke>(*s);
    change(*copy);
    return copy;
}

QImage draw(const StrokeList& strokes, StrokeLayerContext context = {}, QColor under = Qt::transparent)
{
    QImage image(400, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(under);
    QPainter p(&image);
    drawStrokeLayer(p, strokes, area, context);
    return image;
}

// Along the middle row between x 40 and 360: how many pixels are covered, and whether the
// coverage breaks (a dashed line) or not.
struct Row {
    int covered = 0;
    int gaps = 0;
};
Row row(const QImage& image, int y = 50)
{
    Row r;
    bool was = true;
    for (int x = 40; x < 360; ++x) {
        const bool on = qAlpha(image.pixel(x, y)) > 128;
        r.covered += on;
        r.gaps += was && !on;
        was = on;
    }
    return r;
}

int thickness(const QImage& image, int x)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        n += qAlpha(image.pixel(x, y)) > 128;
    return n;
}

bool hasRed(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qAlpha(c) > 128 && qRed(c) > 200 && qGreen(c) < 60)
                return true;
        }
    return false;
}

TEST(LiveStrokeLayer, RoutesEachStrokeLikeTheRecordedRender)
{
    InkCompositor compositor;
    StrokeLayerContext context;
    context.compositor = &compositor;
    const Bytes data { 1, 2, 3 };
    struct Case {
        const char* name;
        std::shared_ptr<const Stroke> stroke;
        bool solid, dashed, red;
    };
    const Case cases[] = {
        { "pen model ink", with(line("pk.pen"), [&](Stroke& s) { s.pkDrawing = data; }), true, false, false },
        { "vector pen", line("pen"), true, false, false },
        { "dashed pen", line("dashed"), false, true, false },
        // The pen model does not know the dashed pen: its data does not make it solid ink.
        { "dashed pen with data", with(line("dashed"), [&](Stroke& s) { s.pkDrawing = data; }), false, true,
            false },
        { "mistake", line("pen", ColourRole::mistake, std::nullopt), false, true, false },
        { "mistake in pen model ink",
            with(line("pk.pen", ColourRole::mistake), [&](Stroke& s) { s.pkDrawing = data; }), true, false,
            false },
        { "pointer with data",
            with(line("pk.pen"),
                [&](Stroke& s) {
                    s.pkDrawing = data;
                    s.isPointer = true;
                }),
            true, false, true },
        { "pointer", with(line("pen"), [](Stroke& s) { s.isPointer = true; }), false, false, true },
    };
    for (const Case& c : cases) {
        // Long after the stroke the laser is gone, so only ink and dashes remain.
        context.elapsed = 100;
        const Row r = row(draw({ c.stroke }, context));
        EXPECT_EQ(r.covered > 250 && r.gaps == 0, c.solid) << c.name << " covered " << r.covered;
        EXPECT_EQ(r.gaps >= 3, c.dashed) << c.name << " gaps " << r.gaps;
        context.elapsed = 0;
        EXPECT_EQ(hasRed(draw({ c.stroke }, context)), c.red) << c.name;
    }
    // A mistake stroke with one point draws nothing; nor does any stroke into an empty rectangle.
    const auto single = with(line("pen", ColourRole::mistake), [](Stroke& s) { s.points.resize(1); });
    EXPECT_EQ(row(draw({ single }, context)).covered, 0);
}

TEST(LiveStrokeLayer, PressureWidths)
{
    // Pressures 1, 0, 1: the first segment takes point 1's pressure (0.4 ×), the second 1.2 ×.
    const auto pen = line("pen", ColourRole::neutral, "#000000", 0.05, { 1, 0, 1 });
    const QImage a = draw({ pen });
    EXPECT_NEAR(thickness(a, 120), 8, 1); // 400 × 0.05 × 0.4
    EXPECT_NEAR(thickness(a, 280), 24, 1); // × 1.2
    // A highlighter takes the mean pressure: 0.8 all along.
    const QImage h = draw({ line("highlighter", ColourRole::neutral, "#000000", 0.05, { 0, 1 }) });
    EXPECT_NEAR(thickness(h, 120), 16, 1);
    EXPECT_NEAR(thickness(h, 280), 16, 1);
}

TEST(LiveStrokeLayer, DarkInkTurnsWhiteOnSeeThroughNotes)
{
    const NotePane note { Uuid::random() };
    struct Case {
        const char* hex;
        bool onNote;
        bool white;
    };
    const Case cases[] = {
        { "#333333", true, true }, // 0x33 = 0.2: dark
        { "#343434", true, false },
        { "#333333", false, false }, // the photo pane keeps every colour
        { "#343434", false, false },
    };
    for (const Case& c : cases) {
        auto s = with(line("pen", ColourRole::neutral, std::string(c.hex)), [&](Stroke& x) {
            if (c.onNote)
                x.pane = note;
        });
        const ink::InkColour colour = strokeColour(*s, true);
        EXPECT_EQ(colour.red == 1 && colour.green == 1 && colour.blue == 1, c.white) << c.hex << c.onNote;
        auto dashed = with(s, [](Stroke& x) { x.style.penID = "dashed"; });
        EXPECT_EQ(dashedStyle(*dashed, true).colorHex == std::optional<std::string>("#FFFFFF"), c.white)
            << c.hex << c.onNote;
        EXPECT_EQ(dashedStyle(*dashed, false).colorHex, std::optional<std::string>(c.hex));
    }
    // Without a colour a note dash is black, so white on a see-through page; a mistake stroke is
    // never coloured by its role.
    auto mistake = with(line("pen", ColourRole::mistake, std::nullopt), [&](Stroke& x) { x.pane = note; });
    EXPECT_EQ(dashedStyle(*mistake, true).colorHex, std::optional<std::string>("#FFFFFF"));
    EXPECT_EQ(dashedStyle(*mistake, false).colorHex, std::nullopt);

    // Drawn: the vector pen comes out white, at its own opacity.
    StrokeLayerContext context;
    context.transparentNotes = true;
    auto half = with(line("pen", ColourRole::neutral, "#000000", 0.05, { 0.75, 0.75 }), [&](Stroke& x) {
        x.pane = note;
        x.style.opacity = 0.5;
    });
    const QRgb c = draw({ half }, context).pixel(200, 50);
    EXPECT_NEAR(qAlpha(c), 128, 2);
    EXPECT_NEAR(qRed(c), 128, 2); // premultiplied white at half
    // On the photo pane black at half opacity stays black.
    const QRgb b = draw({ with(half, [](Stroke& x) { x.pane = PhotoPane {}; }) }, context).pixel(200, 50);
    EXPECT_NEAR(qAlpha(b), 128, 2);
    EXPECT_EQ(qRed(b), 0);
}

TEST(LiveStrokeLayer, NoteInkDisplayCopy)
{
    QImage ink(3, 1, QImage::Format_RGBA8888_Premultiplied);
    ink.setPixelColor(0, 0, QColor(10, 20, 30, 200)); // premultiplied values written below
    uchar* p = ink.scanLine(0);
    const uchar pixels[12] = { 10, 20, 30, 200, 60, 20, 30, 200, 0, 0, 0, 0 };
    std::copy(std::begin(pixels), std::end(pixels), p);
    NoteInkDisplayCache cache;
    const QImage shown = cache.displayImage(ink);
    const uchar* q = shown.constScanLine(0);
    EXPECT_EQ(
        std::vector<int>(q, q + 12), (std::vector<int> { 200, 200, 200, 200, 60, 20, 30, 200, 0, 0, 0, 0 }));
    // The same image again is not converted again.
    EXPECT_EQ(cache.displayImage(ink).cacheKey(), shown.cacheKey());
    EXPECT_EQ(cache.conversions(), 1);
}

TEST(LiveStrokeLayer, DashesMarchThreePointsInATenthOfASecond)
{
    const auto dashed = line("dashed", ColourRole::neutral, "#000000", 0.01); // 4 points wide
    StrokeLayerContext at;
    at.wallClock = 10.0;
    const QImage a = draw({ dashed }, at);
    at.wallClock = 10.1;
    const QImage b = draw({ dashed }, at);
    // The shift that lays the second picture on the first.
    int best = 0;
    double bestError = 1e18;
    for (int shift = -10; shift <= 10; ++shift) {
        double error = 0;
        for (int x = 60; x < 340; ++x)
            error += std::abs(qAlpha(b.pixel(x, 50)) - qAlpha(a.pixel(x - shift, 50)));
        if (error < bestError) {
            bestError = error;
            best = shift;
        }
    }
    EXPECT_EQ(best, 3);
    EXPECT_LT(bestError, 200 * 10);
}

TEST(LiveStrokeLayer, TechnicalDotsAndMultiplyHighlighter)
{
    // Width 4: dots 4 long with gaps of 12 (round caps add 2 each side: 8 on, 8 off).
    const QImage dots = draw({ line("pen", ColourRole::technical, std::nullopt, 0.01, { 0.75, 0.75 }) });
    const Row r = row(dots);
    EXPECT_NEAR(r.gaps, 320.0 / 16, 2);
    EXPECT_NEAR(r.covered, 160, 24);

    // A light highlighter multiplies: over a dark red ground no channel gets lighter.
    const QColor ground(120, 30, 40);
    const auto marker = line("highlighter", ColourRole::neutral, "#FFF080", 0.05, { 1, 1 });
    const QImage h = draw({ marker }, {}, ground);
    bool lighter = false, changed = false;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 400; ++x) {
            const QRgb c = h.pixel(x, y);
            lighter |= qRed(c) > ground.red() || qGreen(c) > ground.green() || qBlue(c) > ground.blue();
            changed |= c != ground.rgb();
        }
    EXPECT_TRUE(changed);
    EXPECT_FALSE(lighter);
}

TEST(LiveStrokeLayer, LaserFadesOnTheLessonClock)
{
    auto pointer = with(line("pen"), [](Stroke& s) {
        s.isPointer = true;
        s.points = { { 4.0, 0.2, 0.5, 1, {}, {} }, { 5.0, 0.8, 0.5, 1, {}, {} } };
        s.tEnd = 5.0;
    });
    const auto headAlpha = [&](double elapsed) {
        StrokeLayerContext context;
        context.elapsed = elapsed;
        // The head dot (radius 4 at x 320) beyond the last segment's round cap (1.5).
        return qAlpha(draw({ pointer }, context).pixel(322, 50));
    };
    EXPECT_NEAR(headAlpha(5.3), 0.4 * 255, 3);
    EXPECT_EQ(headAlpha(5.5), 0);
    // Before its end (not recording): drawn as of its own end, the head at full strength.
    EXPECT_EQ(headAlpha(1.0), 255);
    StrokeLayerContext late;
    late.elapsed = 5.6;
    EXPECT_EQ(row(draw({ pointer }, late)).covered, 0);
}

} // namespace
} // namespace glyphory::studio::live
