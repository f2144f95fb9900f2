// Stroke planes of the photo ink: order and rise of strokes drawn one after another, the
// collapsed history of long lessons, how little a steady frame redraws, and that the planes
// laid at their rectangles show the same ink as the flat photo ink raster.

#include "render/flat/StrokePlanes.h"
#include "render/flat/FlatRenderer.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace glyphory {
namespace {

const RenderCanvas canvas1 { 1920, 1080, 30, 1 };

// Stroke i starts at i seconds and takes 0.4 s: a short diagonal in its own spot of the photo.
VisibleStroke photoStroke(int i, const std::string& pen = "pen")
{
    VisibleStroke v;
    Stroke& s = v.stroke;
    s.id = Uuid::random();
    s.sourceID = Uuid::random();
    s.tStart = i;
    s.tEnd = i + 0.4;
    s.style.penID = pen;
    s.style.width = 0.004;
    s.style.opacity = 1;
    s.style.colorHex = "#1040C0";
    s.pane = PhotoPane {};
    const double x = 0.05 + 0.15 * (i % 6), y = 0.08 + 0.17 * ((i / 6) % 5);
    for (int k = 0; k <= 8; ++k)
        s.points.push_back(StrokePoint { i + 0.05 * k, x + 0.012 * k, y + 0.01 * k, 1 });
    return v;
}

// The same strokes at another time.
FrameState at(FrameState f, double t)
{
    f.t = t;
    for (auto& v : f.photoStrokes) {
        const auto& points = v.stroke.points;
        const auto drawn
            = std::count_if(points.begin(), points.end(), [&](const StrokePoint& p) { return p.t <= t; });
        v.progress = double(drawn) / double(points.size());
    }
    return f;
}

// A photo frame at time t holding every stroke begun by then.
FrameState frameAt(double t, int strokes)
{
    FrameState f;
    f.t = t;
    f.sourceID = Uuid::random();
    f.layout.photoPane = QRectF(0, 0, 1280, 1080);
    f.layout.photoRect = QRectF(80, 60, 1120, 840);
    for (int i = 0; i < strokes && i <= t; ++i)
        f.photoStrokes.push_back(photoStroke(i));
    return at(f, t);
}

std::vector<std::int64_t> orders(const std::vector<StrokeLayer>& planes)
{
    std::vector<std::int64_t> out;
    out.reserve(planes.size());
    for (const auto& p : planes)
        out.push_back(p.order);
    return out;
}

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to, std::int64_t first = -1)
{
    std::vector<std::int64_t> out;
    if (first >= 0)
        out.push_back(first);
    for (auto i = from; i <= to; ++i)
        out.push_back(i);
    return out;
}

TEST(StrokePlanes, OrderAndRiseOfStrokesDrawnOverTime)
{
    flat::StrokePlanes planes(false);
    // At 2.3 s: strokes 0 and 1 finished, stroke 2 began 0.3 s ago and is half risen.
    const FrameState base = frameAt(2.3, 3);
    FrameState f = base;
    auto got = planes.planes(f, canvas1, 1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(orders(got), range(0, 2));
    EXPECT_DOUBLE_EQ(got[0].rise, 1);
    EXPECT_DOUBLE_EQ(got[1].rise, 1);
    EXPECT_NEAR(got[2].rise, 0.5, 1e-12);
    for (const auto& p : got) {
        EXPECT_TRUE(p.floats);
        // Cropped to the ink plus its margin, on whole points, inside the grown photo.
        EXPECT_LT(p.rect.width(), 250);
        EXPECT_EQ(p.rect, p.rect.toAlignedRect().toRectF());
        EXPECT_TRUE(QRectF(80 - 84, 60 - 84, 1120 + 168, 840 + 168).contains(p.rect));
        EXPECT_EQ(p.image.size(), p.rect.size().toSize());
    }
    // The first point of stroke 1 lies inside its plane.
    const QPointF start(80 + 0.2 * 1120, 60 + 0.08 * 840);
    EXPECT_TRUE(got[1].rect.contains(start));
    EXPECT_FALSE(got[0].rect.contains(start));

    // On a web page the rise spans the stroke's own duration: 0.4 s drawn, ended 0.1 s ago.
    f.t = 2.5;
    f.webWindow = WebWindow { 0, 840, 840 };
    got = planes.planes(f, canvas1, 1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_DOUBLE_EQ(got[2].rise, 1);

    // A laser pointer's plane does not float and is drawn every frame; settled planes are not.
    FrameState pointer = base;
    pointer.photoStrokes[2].stroke.isPointer = true;
    const auto before = planes.planesDrawn();
    got = planes.planes(pointer, canvas1, 1);
    got = planes.planes(pointer, canvas1, 1);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[2].floats);
    EXPECT_TRUE(got[1].floats);
    EXPECT_EQ(planes.planesDrawn() - before, 2);

    // No photo rectangle, one too small, or no strokes: no planes.
    for (const auto& change :
        std::vector<std::function<void(FrameState&)>> { [](FrameState& g) { g.layout.photoRect.reset(); },
            [](FrameState& g) { g.layout.photoRect = QRectF(10, 10, 1, 1); },
            [](FrameState& g) { g.photoStrokes.clear(); } }) {
        FrameState g = base;
        change(g);
        EXPECT_TRUE(planes.planes(g, canvas1, 1).empty());
    }
}

TEST(StrokePlanes, LongHistoriesCollapseIntoOnePlane)
{
    struct Case {
        int strokes;
        bool cacheSourceInk;
        std::vector<std::int64_t> orders;
        bool collapsed;
    };
    for (const Case& c : std::vector<Case> { { 24, true, range(0, 23), false },
             { 25, true, range(2, 24, 0), true }, // committed history first
             { 24, false, range(0, 23), false },
             { 30, false, range(1, 23, 0), true } }) { // merged, then renumbered
        flat::StrokePlanes planes(c.cacheSourceInk);
        const FrameState f = frameAt(c.strokes + 1, c.strokes);
        const auto got = planes.planes(f, canvas1, 1);
        EXPECT_EQ(orders(got), c.orders) << c.strokes << " strokes, canonical " << c.cacheSourceInk;
        if (!c.collapsed)
            continue;
        // The collapsed plane holds the oldest stroke's ink.
        const QPointF first(80 + 0.05 * 1120 + 5, 60 + 0.08 * 840 + 4);
        ASSERT_TRUE(got[0].rect.contains(first)) << c.strokes;
        const QPointF at = first - got[0].rect.topLeft();
        EXPECT_GT(qAlpha(got[0].image.pixel(at.toPoint())), 0) << c.strokes;
    }
}

TEST(StrokePlanes, SteadyFramesRedrawAtMostOnePlane)
{
    struct Case {
        int strokes;
        bool cacheSourceInk;
    };
    for (const Case& c : std::vector<Case> { { 10, false }, { 30, false }, { 30, true } }) {
        flat::StrokePlanes planes(c.cacheSourceInk);
        // The last stroke is being drawn; everything before it has settled.
        const FrameState f = frameAt(c.strokes - 1 + 0.12, c.strokes);
        planes.planes(f, canvas1, 1);
        const auto first = planes.planesDrawn();
        EXPECT_GE(first, c.cacheSourceInk ? 24 : std::min(c.strokes, 24));

        // The next frames: only the live stroke's plane is drawn again.
        for (int frame = 1; frame <= 3; ++frame) {
            const FrameState next = at(f, f.t + frame / 30.0);
            const auto before = planes.planesDrawn();
            const auto got = planes.planes(next, canvas1, 1);
            EXPECT_EQ(planes.planesDrawn() - before, 1) << c.strokes << " strokes, frame " << frame;
            EXPECT_EQ(got.size(), std::size_t(std::min(c.strokes, 24)));
        }
    }
}

TEST(StrokePlanes, PlanesShowTheFlatPhotoInk)
{
    FlatRenderer renderer;
    FrameState f = frameAt(7, 6);
    f.photoStrokes.push_back(photoStroke(6, "dashed"));
    f = at(f, 7);
    const auto layers = renderer.layers(f, canvas1);
    ASSERT_TRUE(layers && layers->photoInk);
    ASSERT_EQ(layers->photoInkStrokes.size(), 7u);
    const auto flatInk = layers->photoInk();
    ASSERT_TRUE(flatInk);
    QImage laid(flatInk->size(), QImage::Format_ARGB32_Premultiplied);
    laid.fill(Qt::transparent);
    {
        QPainter p(&laid);
        for (const auto& plane : layers->photoInkStrokes)
            p.drawImage(plane.rect, plane.image);
    }
    int differing = 0, inked = 0;
    for (int y = 0; y < laid.height(); ++y)
        for (int x = 0; x < laid.width(); ++x) {
            const QRgb a = laid.pixel(x, y), b = flatInk->pixel(x, y);
            inked += qAlpha(b) > 0;
            differing += std::abs(qAlpha(a) - qAlpha(b)) > 2 || std::abs(qBlue(a) - qBlue(b)) > 2;
        }
    EXPECT_GT(inked, 500);
    EXPECT_EQ(differing, 0);
}

} // namespace
} // namespace glyphory
