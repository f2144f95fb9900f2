// Every pen kind, the vector pens, dashes and the laser trail drawn through StrokeDrawing and
// compared with cairo drawings of the same strokes made from the documented rules by
// ink_reference.py (same paths, widths, caps, joins, dash patterns, phases and grain).

#include "render/ink/StrokeDrawing.h"

#include "core/json/JsonKit.h"
#include "tests/render/ink/InkFixtures.h"
#include "tests/support/TestSupport.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace glyphory {
namespace {

// Two pictures are made of one Case and compared. ours() paints its strokes through StrokeDrawing,
// while drawReferences() writes them with caseJson() and runs a Python script that leaves one PNG
// per case name. Both sides take the canvas size, background, ink rectangle, clock and density
// from the same values, so anything that changes how a stroke looks has to reach the JSON too, or
// the pictures drift apart. Sizes here are in points and are multiplied by a density in pixels per
// point. The references must be drawn before a test loads them, and the temporary folder must
// outlive that loading.
constexpr int widthPoints = 160, heightPoints = 120;
constexpr double scale = 2;
const QRectF inkRect(10, 10, 140, 100);
const QColor background = QColor::fromRgbF(0.94f, 0.90f, 0.78f);

struct Case {
    // Also the file name of the reference picture, so two cases in one list must not share it.
    std::string name;
    // The lesson time handed to both drawings. A time inside a stroke's points gives an unfinished
    // stroke.
    double t;
    std::vector<Stroke> strokes;
};

Stroke pointer(Stroke s)
{
    s.isPointer = true;
    return s;
}

Stroke withAltitude(Stroke s, double altitude)
{
    for (auto& p : s.points)
        p.altitude = altitude;
    return s;
}

// With the 40 points used here the angle goes from 0.4 at index 5 to 1.08 at index 39, so one
// stroke covers both the missing angle and the turning nib.
Stroke withAzimuth(Stroke s)
{
    // The nib turns slowly through the stroke; the first points have no angle (45°).
    for (std::size_t i = 5; i < s.points.size(); ++i)
        s.points[i].azimuth = 0.3 + 0.02 * double(i);
    return s;
}

// The clock of a case decides which state is compared. The points of w() run from 10 to 12, so 13
// shows finished strokes and 11.1 catches livePen a little past its middle. The laser trails run
// from 11.2 to 11.9 and are seen at 11.9, when points from before 11.4 are already past the
// half-second fade.
std::vector<Case> cases()
{
    using test::inkStroke;
    using test::wave;
    const auto w = [](double phase = 0, double top = 0.5) { return wave(40, 10, 12, phase, top); };
    return {
        { "pen", 13, { inkStroke("pk.pen", w(), 0.04, 1, "#1F4E9A") } },
        { "pencil", 13, { withAltitude(inkStroke("pk.pencil", w(), 0.03, 1, "#303030"), 0.6) } },
        { "marker", 13,
            { inkStroke("pk.marker", w(), 0.05, 0.8, "#F2C12E"),
                inkStroke("pk.marker", w(0.3), 0.05, 0.8, "#3DA5D9") } },
        { "monoline", 13, { inkStroke("pk.monoline", w(), 0.03, 0.6, "#208040") } },
        { "fountainPen", 13, { withAzimuth(inkStroke("pk.fountainPen", w(), 0.05, 1, "#102060")) } },
        { "watercolor", 13,
            { inkStroke("pk.watercolor", w(), 0.06, 0.9, "#C03060"),
                inkStroke("pk.watercolor", w(0.35), 0.06, 0.9, "#3060C0") } },
        { "crayon", 13, { inkStroke("pk.crayon", w(), 0.05, 1, "#C04000") } },
        { "livePen", 11.1,
            { inkStroke("pk.pen", w(), 0.04, 1, "#1F4E9A"), inkStroke("pk.marker", w(0.4), 0.05, 0.7) } },
        { "vectorPen", 13, { inkStroke("pen", w(), 0.03, 0.7, std::nullopt, false, ColourRole::pose) } },
        { "highlighter", 13,
            { inkStroke("pen", w(0.2), 0.02, 1, "#202020", false),
                inkStroke("highlighter", w(), 0.06, 0.5, "#FFE800", false) } },
        { "technical", 13,
            { inkStroke("pen", w(), 0.02, 1, std::nullopt, false, ColourRole::technical),
                inkStroke("pk.monoline", w(0.5), 0.015, 1, std::nullopt, false, ColourRole::technical) } },
        { "undecodable", 13,
            { inkStroke("pk.unknownBrush", w(), 0.03, 1, "#902090"),
                inkStroke("fineliner", w(0.45), 0.02, 1, "#209090") } },
        { "dashedStill", 12, { inkStroke("dashed", w(), 0.015, 1, "#D55E00", false) } },
        { "dashedMarching", 12.2,
            { inkStroke("pen", w(), 0.015, 0.9, "#0000FF", false, ColourRole::mistake) } },
        { "laser", 11.9,
            { pointer(inkStroke("laser", wave(30, 11.2, 11.9, 0.1), 0.01, 1, std::nullopt, false)) } },
        { "laserWithPenData", 11.9,
            { pointer(inkStroke("pk.pen", wave(30, 11.2, 11.9, 0.6), 0.03, 1, "#006000")) } },
    };
}

// Pen data is passed on as a yes or no, since its bytes mean nothing to either side. A missing
// altitude, azimuth or colour is written as null, so the keys are present for every point and
// stroke.
json::Json caseJson(const Case& c, double pixels = scale)
{
    // Indexed by the numeric value of ColourRole, so the names must stay in the order of the
    // enumerators, and a role added there needs its entry here.
    static const char* roles[]
        = { "lightDirection", "pose", "composition", "mistake", "emphasis", "neutral", "technical" };
    json::Json strokes = json::Json::array();
    for (const Stroke& s : c.strokes) {
        json::Json points = json::Json::array();
        for (const StrokePoint& p : s.points) {
            json::Json j { { "t", p.t }, { "x", p.x }, { "y", p.y }, { "p", p.pressure } };
            j["alt"] = p.altitude ? json::Json(*p.altitude) : json::Json(nullptr);
            j["az"] = p.azimuth ? json::Json(*p.azimuth) : json::Json(nullptr);
            points.push_back(j);
        }
        json::Json j { { "penID", s.style.penID }, { "width", s.style.width }, { "opacity", s.style.opacity },
            { "role", roles[int(s.colourRole)] }, { "penData", s.pkDrawing.has_value() },
            { "pointer", s.isPointer }, { "tEnd", s.tEnd }, { "points", points } };
        j["colorHex"] = s.style.colorHex ? json::Json(*s.style.colorHex) : json::Json(nullptr);
        strokes.push_back(j);
    }
    const auto bg = background;
    return json::Json { { "name", c.name }, { "width", int(widthPoints * pixels) },
        { "height", int(heightPoints * pixels) }, { "scale", pixels },
        { "background", { bg.redF(), bg.greenF(), bg.blueF() } },
        { "inkRect", { inkRect.x(), inkRect.y(), inkRect.width(), inkRect.height() } }, { "t", c.t },
        { "strokes", strokes } };
}

// The painter is scaled by the density, so inkRect stays in points, and InkPass gets the same
// density. The compositor is new for each call, so no cached ink of an earlier case can end up in
// this picture.
QImage ours(const Case& c, double pixels = scale)
{
    QImage canvas(int(widthPoints * pixels), int(heightPoints * pixels), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(background);
    std::vector<VisibleStroke> visible;
    for (const Stroke& s : c.strokes)
        visible.push_back({ s, 1, 0 });
    InkCompositor compositor;
    QPainter painter(&canvas);
    painter.scale(pixels, pixels);
    StrokeDrawing::drawStrokes(
        visible, compositor, painter, InkPass { false, false, std::nullopt, c.t, inkRect, pixels, 1 });
    return canvas;
}

// Draws the cases with cairo into `dir` (<name>.png).
void drawReferences(const test::TempDir& dir, const std::vector<Case>& list, double pixels)
{
    json::Json all = json::Json::array();
    for (const Case& c : list)
        all.push_back(caseJson(c, pixels));
    // The stream is a temporary that closes at the end of this statement, so the whole file is on
    // disk before the script starts.
    std::ofstream(dir / "cases.json") << all.dump();
    const auto run = test::runProcess("/usr/bin/python3",
        { test::sourcePath("tests/render/ink/ink_reference.py").string(), (dir / "cases.json").string(),
            dir.path().string() });
    // A failed assertion leaves this helper but not the test that called it. The callers then stop
    // at their own checks, because the missing PNG loads as a null image.
    ASSERT_EQ(run.exitCode, 0) << run.err;
}

// The largest single difference counts, not the sum: (10, 20, 30) against (12, 15, 30) gives 5.
// Alpha is left out.
int channelDifference(QRgb a, QRgb b)
{
    return std::max(
        { std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

TEST(InkReference, EveryPenAndOverlayMatchesCairoDrawingOfTheSameRules)
{
    test::TempDir dir;
    const auto list = cases();
    drawReferences(dir, list, scale);

    // Used twice: to prove that a case draws enough to be judged, and as the ground that tells
    // inkPsnr which pixels hold ink.
    QImage plain(int(widthPoints * scale), int(heightPoints * scale), QImage::Format_ARGB32_Premultiplied);
    plain.fill(background);
    const char* keep = std::getenv("GLYPHORY_INK_OUT"); // where to leave the pictures for a look
    for (const Case& c : list) {
        SCOPED_TRACE(c.name);
        const QImage mine = ours(c);
        const QImage reference(QString::fromStdString((dir / (c.name + ".png")).string()));
        ASSERT_FALSE(reference.isNull());
        if (keep) {
            mine.save(QString::fromStdString(std::string(keep) + "/" + c.name + "-ours.png"));
            reference.save(QString::fromStdString(std::string(keep) + "/" + c.name + "-cairo.png"));
        }
        EXPECT_LT(test::psnr(mine, plain), 30) << "the case draws too little to tell anything apart";
        // For 8-bit channels 30 dB is a root mean square error of about 8 levels, since 255 /
        // 10^(30/20) is 8.06.
        EXPECT_GE(test::psnr(mine, reference), 30);
        // Over the ink alone, where a width 10 % off or dashes marching the wrong way fall to
        // 26 dB and below; the two rasterisers' edges differ by less.
        EXPECT_GE(test::inkPsnr(mine, reference, plain), 28);
    }
}

TEST(InkReference, ThickPenStrokesKeepTheSmoothEdgeOfTheirPoints)
{
    // A straight line at one pressure and an ellipse whose pressure swells smoothly, both
    // about 36 pixels wide: nothing in their points wobbles, so neither may their edges. Cairo
    // fills the same tapered capsules with exact coverage, so it shows where the edge belongs.
    constexpr double pixels = 8;
    std::vector<StrokePoint> line, ellipse;
    // The line runs from x 0.1 to 0.9 at half height, and its last point is at 11.99, so the clock
    // of 13 shows it whole.
    for (int i = 0; i < 200; ++i)
        line.push_back({ 10 + i * 0.01, 0.1 + 0.8 * i / 199, 0.5, 0.5 });
    for (int i = 0; i <= 300; ++i) {
        const double a = 1.9 * std::numbers::pi * i / 300; // open, so the ends do not overlap
        ellipse.push_back({ 10 + i * 0.01, 0.5 + 0.35 * std::cos(a), 0.5 + 0.3 * std::sin(a),
            0.5 + 0.2 * std::sin(3 * a) });
    }
    const std::vector<Case> list {
        { "thickLine", 13, { test::inkStroke("pk.pen", line, 0.04, 1, "#1F4E9A") } },
        { "thickEllipse", 13, { test::inkStroke("pk.pen", ellipse, 0.04, 1, "#1F4E9A") } },
    };
    test::TempDir dir;
    drawReferences(dir, list, pixels);
    const char* keep = std::getenv("GLYPHORY_INK_OUT");
    for (const Case& c : list) {
        SCOPED_TRACE(c.name);
        const QImage mine = ours(c, pixels).convertToFormat(QImage::Format_RGB32);
        const QImage reference = QImage(QString::fromStdString((dir / (c.name + ".png")).string()))
                                     .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(mine.size(), reference.size());
        if (keep) {
            mine.save(QString::fromStdString(std::string(keep) + "/" + c.name + "-ours.png"));
            reference.save(QString::fromStdString(std::string(keep) + "/" + c.name + "-cairo.png"));
        }
        // Two limits work together: one pixel may be off by up to 40 levels, but no more than 30
        // of the 1280 x 960 pixels may be off by more than 12. A wobbling edge breaks the second
        // even when no single pixel is far off.
        int worst = 0, off = 0;
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x) {
                const int d = channelDifference(mine.pixel(x, y), reference.pixel(x, y));
                worst = std::max(worst, d);
                off += d > 12;
            }
        EXPECT_LE(worst, 40);
        EXPECT_LE(off, 30);
    }

    // Along the middle of the line, away from its tapered ends, each edge row has one shade.
    const QImage mine = ours(list[0], pixels);
    // (10 + 50) × 8 puts the middle of the line at pixel 480.
    const double centre = (inkRect.top() + 0.5 * inkRect.height()) * pixels;
    // Half the drawn width in pixels: 140 × 0.04 is 5.6 points, pressure 0.5 scales it by 0.8 to
    // 4.48, and half of that at 8 pixels a point is 17.92. The pressure factor must match the
    // pen's own, or the rows below miss the edge.
    const double half = inkRect.width() * 0.04 * (0.4 + 0.8 * 0.5) / 2 * pixels;
    // The edges lie at 462.08 and 497.92, so rows 462 and 497 are the ones they cross, each
    // covered to about 92 %.
    for (const int row : { int(std::floor(centre - half)), int(std::floor(centre + half)) }) {
        SCOPED_TRACE(row);
        int lo = 255, hi = 0;
        for (int x = int(0.35 * mine.width()); x < int(0.65 * mine.width()); ++x) {
            lo = std::min(lo, qRed(mine.pixel(x, row)));
            hi = std::max(hi, qRed(mine.pixel(x, row)));
        }
        EXPECT_LE(hi - lo, 2);
        EXPECT_LT(lo, qRed(background.rgb()) - 20); // the row really is the edge
    }
}

} // namespace
} // namespace glyphory
