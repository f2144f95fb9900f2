// The ink compositor: committed cache and its incremental extension, the stroke data hash,
// committed and live strokes, the canonical image, what yields no image, and calls from several
// threads at once.

#include "render/ink/InkCompositor.h"

#include "tests/render/ink/InkFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>

namespace glyphory {
namespace {

using test::inkStroke;
using test::maxChannelDifference;
using test::wave;

const QRectF target(0, 0, 400, 300);
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Strokes of every kind, spread over the page and each finished a little after the last.
std::vector<Stroke> manyStrokes(int n)
{
    static const char* pens[] = { "pk.pen", "pk.pencil", "pk.marker", "pk.monoline", "pk.fountainPen",
        "pk.watercolor", "pk.crayon" };
    static const char* colours[] = { "#1F4E9A", "#C04000", "#208040", "#F2C12E", "#902090" };
    std::vector<Stroke> out;
    for (int i = 0; i < n; ++i) {
        const double t0 = i;
        out.push_back(
            inkStroke(pens[i % 7], wave(24, t0, t0 + 0.8, i * 0.17, 0.2 + 0.6 * ((i * 37) % 100) / 100.0),
                0.01 + 0.002 * (i % 5), 0.6 + 0.08 * (i % 5), colours[i % 5]));
    }
    return out;
}

std::vector<Stroke> firstOf(const std::vector<Stroke>& all, int n)
{
    return { all.begin(), all.begin() + n };
}

TEST(InkCompositor, AppendedStrokesGiveThePixelsOfAFullRedraw)
{
    const auto all = manyStrokes(70);
    for (const int cached : { 63, 64, 66 }) {
        SCOPED_TRACE(cached);
        InkCompositor extended;
        ASSERT_TRUE(extended.image(firstOf(all, cached), std::nullopt, target, 2));
        const auto appended = extended.image(firstOf(all, cached + 2), std::nullopt, target, 2);
        InkCompositor fresh;
        const auto full = fresh.image(firstOf(all, cached + 2), std::nullopt, target, 2);
        ASSERT_TRUE(appended && full);
        EXPECT_EQ(appended->size(), QSize(800, 600));
        EXPECT_LE(maxChannelDifference(*appended, *full), 1);
        EXPECT_EQ(extended.cachedCount(), 1u);
    }
}

TEST(InkCompositor, AStrokeWhoseDataChangesUnderTheSameIdIsRedrawn)
{
    auto strokes = manyStrokes(70);
    InkCompositor compositor;
    const auto before = compositor.image(strokes, std::nullopt, target, 1);
    for (auto& p : strokes[10].points)
        p.y = 0.95 - p.y * 0.1; // the same id, sent again with other points
    const auto after = compositor.image(strokes, std::nullopt, target, 1);
    InkCompositor fresh;
    const auto expected = fresh.image(strokes, std::nullopt, target, 1);
    ASSERT_TRUE(before && after && expected);
    EXPECT_GT(maxChannelDifference(*before, *expected), 100);
    EXPECT_LE(maxChannelDifference(*after, *expected), 1);

    // Appending after the change (64 or more cached) must not build on the stale picture either.
    strokes[3].points[5].x += 0.2;
    auto more = strokes;
    more.push_back(inkStroke("pk.pen", wave(20, 80, 81)));
    more.back().tEnd = 81;
    const auto extended = compositor.image(more, std::nullopt, target, 1);
    const auto redrawn = InkCompositor().image(more, std::nullopt, target, 1);
    ASSERT_TRUE(extended && redrawn);
    EXPECT_LE(maxChannelDifference(*extended, *redrawn), 1);
}

TEST(InkCompositor, ATargetMovedUnderTheSameVisibleRectangleIsRedrawn)
{
    // Panning moves the page under a fixed visible rectangle: same size, same V, other ink.
    const auto strokes = manyStrokes(3);
    const QRectF visible(0, 0, 300, 200);
    InkCompositor compositor;
    const auto before = compositor.image(strokes, std::nullopt, QRectF(0, 0, 400, 300), 1, visible);
    const auto moved = compositor.image(strokes, std::nullopt, QRectF(-60, -40, 400, 300), 1, visible);
    const auto expected
        = InkCompositor().image(strokes, std::nullopt, QRectF(-60, -40, 400, 300), 1, visible);
    ASSERT_TRUE(before && moved && expected);
    EXPECT_GT(maxChannelDifference(*before, *expected), 100);
    EXPECT_EQ(maxChannelDifference(*moved, *expected), 0);
}

TEST(InkCompositor, LiveStrokesAreCutToThePointsDrawnByTheTime)
{
    const Stroke done = inkStroke("pk.marker", wave(30, 1, 2, 0.3), 0.05, 0.8, "#3DA5D9");
    const Stroke drawing = inkStroke("pk.pen", wave(30, 2, 4), 0.04, 1, "#1F4E9A");
    InkCompositor compositor;

    // At t = 3 "done" (tEnd 2) is committed whole, "drawing" shows its points up to 3 s.
    const auto atThree = compositor.image(std::vector { done, drawing }, 3.0, target, 2);
    Stroke cut = drawing;
    cut.points.clear();
    for (const auto& p : drawing.points)
        if (p.t <= 3)
            cut.points.push_back(p);
    const auto expected = InkCompositor().image(std::vector { done, cut }, std::nullopt, target, 2);
    ASSERT_TRUE(atThree && expected);
    EXPECT_LE(maxChannelDifference(*atThree, *expected), 1);

    // A stroke whose tEnd equals t is committed: the same as with every stroke complete.
    const auto atEnd = compositor.image(std::vector { done, drawing }, 4.0, target, 2);
    const auto complete = compositor.image(std::vector { done, drawing }, std::nullopt, target, 2);
    ASSERT_TRUE(atEnd && complete);
    EXPECT_LE(maxChannelDifference(*atEnd, *complete), 0);

    // One point drawn is not a line yet; with nothing committed there is no image at all.
    EXPECT_FALSE(compositor.image(std::vector { drawing }, 2.0, target, 2));
    // Before its time the committed picture stays cached under its own key.
    EXPECT_GE(compositor.cachedCount(), 1u);
}

TEST(InkCompositor, GivesNoImageWhenThereIsNothingToDrawOrTheTargetIsUnusable)
{
    const Stroke pen = inkStroke("pk.pen", wave(10, 0, 1));
    struct Row {
        const char* what;
        std::vector<Stroke> strokes;
        QRectF rect;
        double scale;
        std::optional<QRectF> visible;
    };
    const std::vector<Row> rows {
        { "no pen data", { inkStroke("pen", wave(10, 0, 1), 0.04, 1, std::nullopt, false) }, target, 2,
            std::nullopt },
        { "a pen the model does not know", { inkStroke("pk.lasso", wave(10, 0, 1)) }, target, 2,
            std::nullopt },
        { "target 1 point wide", { pen }, QRectF(0, 0, 1, 300), 2, std::nullopt },
        { "target not finite", { pen }, QRectF(0, 0, nan, 300), 2, std::nullopt },
        { "scale 0", { pen }, target, 0, std::nullopt },
        { "scale not finite", { pen }, target, nan, std::nullopt },
        { "null visible rectangle", { pen }, target, 2, QRectF() },
        { "visible rectangle without height", { pen }, target, 2, QRectF(0, 0, 100, 0) },
        { "zero width", { inkStroke("pk.pen", wave(10, 0, 1), 0) }, target, 2, std::nullopt },
        { "every point broken",
            { inkStroke("pk.pen", std::vector<StrokePoint>(5, StrokePoint { 0, nan, nan, 1 })) }, target, 2,
            std::nullopt },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        InkCompositor compositor;
        EXPECT_FALSE(compositor.image(row.strokes, std::nullopt, row.rect, row.scale, row.visible));
    }
}

TEST(InkCompositor, ImagesAreCappedInPixelsWhateverScaleIsAsked)
{
    const Stroke pen = inkStroke("pk.pen", wave(10, 0, 1));
    InkCompositor compositor;
    const auto huge = compositor.image(std::vector { pen }, std::nullopt, QRectF(0, 0, 4000, 3000), 1e9);
    ASSERT_TRUE(huge);
    EXPECT_LE(huge->width(), 4096);
    EXPECT_LE(double(huge->width()) * huge->height(), 16777216.0);
    // A target far out on the page still draws (the points are placed, not the page).
    EXPECT_TRUE(compositor.image(std::vector { pen }, std::nullopt, QRectF(1e12, -1e12, 400, 300), 1));
}

TEST(InkCompositor, HostileStrokesDrawNothingWrongAndNeverCrash)
{
    auto points = wave(40, 0, 1);
    points[7].x = nan;
    points[8].y = std::numeric_limits<double>::infinity();
    points[9].pressure = nan;
    points[10].altitude = nan;
    points[11].azimuth = -std::numeric_limits<double>::infinity();
    points[12].t = nan;
    points[13].x = 1e300;
    const Stroke broken = inkStroke("pk.fountainPen", points);
    InkCompositor compositor;
    const auto withHoles = compositor.image(std::vector { broken }, std::nullopt, target, 1);
    Stroke clean = broken;
    clean.points.erase(clean.points.begin() + 7, clean.points.begin() + 14);
    ASSERT_TRUE(withHoles);
    // The broken points are left out, nothing else: ink only where the clean points' ink is,
    // give or take the neighbouring segments that now join across the gap.
    const auto cleanImage = InkCompositor().image(std::vector { clean }, std::nullopt, target, 1);
    ASSERT_TRUE(cleanImage);
    EXPECT_GT(test::psnr(*withHoles, *cleanImage), 25);

    // A million points, widths out of range, and opacity not a number.
    std::vector<StrokePoint> million(1'000'000);
    for (std::size_t i = 0; i < million.size(); ++i)
        million[i] = StrokePoint { double(i) * 1e-6, 0.5 + 0.4 * std::sin(i * 0.001),
            0.5 + 0.4 * std::cos(i * 0.0013), 0.5 };
    const std::vector<Stroke> hostile { inkStroke("pk.crayon", million, 0.01),
        inkStroke("pk.pen", wave(10, 0, 1), -3), inkStroke("pk.marker", wave(10, 0, 1), 1e9),
        inkStroke("pk.monoline", wave(10, 0, 1), nan), inkStroke("pk.pen", wave(10, 0, 1), 0.04, nan) };
    const auto image = compositor.image(hostile, std::nullopt, target, 1);
    ASSERT_TRUE(image);
    if (const char* keep = std::getenv("GLYPHORY_INK_OUT")) {
        withHoles->save(QString::fromStdString(std::string(keep) + "/hostile-holes.png"));
        image->save(QString::fromStdString(std::string(keep) + "/hostile-million.png"));
    }
    EXPECT_EQ(image->size(), QSize(400, 300));
    // Zero, negative and unreadable widths or opacity draw nothing.
    for (std::size_t i : { 1u, 3u, 4u })
        EXPECT_FALSE(InkCompositor().image(std::vector { hostile[i] }, std::nullopt, target, 1)) << i;
    // Live, with a time that is not a number: no image rather than a guess.
    EXPECT_FALSE(compositor.image(hostile, nan, target, 1));
}

TEST(InkCompositor, CanonicalImageServesEveryOutputSizeWithinItsBandAndCropsToTheInk)
{
    const auto strokes = manyStrokes(5);
    std::vector<const Stroke*> refs;
    refs.reserve(strokes.size());
    for (const auto& s : strokes)
        refs.push_back(&s);
    InkCompositor compositor;
    // 1000 and 1200 points wide at scale 1: both in the band of 2 pixels per canonical unit.
    const auto small = compositor.canonicalImage(refs, std::nullopt, QRectF(0, 0, 1100, 825), 1);
    const auto large = compositor.canonicalImage(refs, std::nullopt, QRectF(50, 20, 1600, 1200), 1);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->image.cacheKey(), large->image.cacheKey());
    EXPECT_EQ(compositor.cachedCount(), 1u);
    // Placed rectangles scale with the target and hold every stroke's ink on the page.
    const QRectF page(50, 20, 1600, 1200);
    for (const auto& s : strokes) {
        const auto bounds = InkCompositor::inkBounds(s, page);
        ASSERT_TRUE(bounds);
        EXPECT_TRUE(large->rect.contains(bounds->intersected(page)));
    }
    EXPECT_NEAR(large->rect.width() / small->rect.width(), 1600.0 / 1100.0, 1e-9);
    // A visible rectangle away from the ink gives none.
    EXPECT_FALSE(
        compositor.canonicalImage(refs, std::nullopt, QRectF(0, 0, 1100, 825), 1, QRectF(1050, 0, 50, 50)));
}

TEST(InkCompositor, ManyThreadsWithTheirOwnScalesGetWhatOneThreadGets)
{
    const auto all = manyStrokes(80);
    InkCompositor compositor;
    const double scales[] = { 1, 1.5, 2, 0.5 };
    std::vector<QImage> expected;
    for (double s : scales)
        expected.push_back(*InkCompositor().image(all, 40.5, target, s));
    std::vector<std::future<int>> workers;
    workers.reserve(4);
    for (int w = 0; w < 4; ++w) {
        workers.push_back(std::async(std::launch::async, [&, w] {
            int worst = 0;
            for (int round = 0; round < 6; ++round) {
                const int k = (w + round) % 4;
                // Growing lists exercise the extension path while others read the cache.
                const auto some = firstOf(all, 66 + round * 2);
                const auto image = compositor.image(all, 40.5, target, scales[k]);
                compositor.image(some, std::nullopt, target, scales[k]);
                worst = std::max(worst, image ? maxChannelDifference(*image, expected[k]) : 999);
            }
            return worst;
        }));
    }
    for (auto& f : workers)
        EXPECT_LE(f.get(), 1);
}

} // namespace
} // namespace glyphory
