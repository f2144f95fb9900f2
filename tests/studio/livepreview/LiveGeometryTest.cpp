// Where the live preview places things, from the tablet's samples: the pane widths, the web
// window, the live video time and its frame grid, the picture fitted in the pane (with the
// tablet's notes hidden), the viewport zoom and the lens. Unusable numbers place nothing.

#include "studio/screens/preview/LiveGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glyphory::studio::live {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(LiveGeometry, PaneWidths)
{
    struct Case {
        double W;
        bool notesOnly;
        double hidden;
        PaneWidths want;
    };
    const Case cases[] = {
        { 1012, false, 0, { 650, 350 } }, // 0.65 and 0.35 of W − 12
        { 1012, false, 1, { 1012, 0 } }, // notes hidden: the source takes W
        { 1012, false, 0.5, { 831, 175 } }, // half-way through the animation
        { 1012, true, 0, { 0, 1012 } }, // notes only: the notes pane alone
        { 8, false, 0, { 0, 0 } }, // narrower than the spacing: the source is 0 wide
        { nan, false, 0, { 0, 0 } },
    };
    for (const Case& c : cases) {
        const PaneWidths got = paneWidths(c.W, c.notesOnly, c.hidden);
        EXPECT_NEAR(got.source, c.want.source, 1e-9) << c.W << " " << c.hidden;
        EXPECT_NEAR(got.notes, c.want.notes, 1e-9) << c.W << " " << c.hidden;
    }
}

TEST(LiveGeometry, WebWindow)
{
    const Uuid id = Uuid::random();
    const auto sample = [&](double scrollY, double height) {
        return WebScrollSample { 0, id, scrollY, height };
    };
    struct Case {
        std::optional<WebScrollSample> sample;
        WebWindow want;
    };
    const Case cases[] = {
        { std::nullopt, { 0, 3000 } }, // no sample: the whole page
        { sample(100, 0), { 100, 1 } }, // a zero viewport is one point high
        { sample(100, 5000), { 0, 5000 } }, // taller than the page: runs past its end
        { sample(10.5, 800), { 11, 800 } }, // halves round away from zero
        { sample(-40, 800), { 0, 800 } },
        { sample(2900, 800), { 2200, 800 } }, // clamped to the page's end
        { sample(nan, nan), { 0, 1 } }, // non-finite scroll 0, height 1
        { sample(inf, 800), { 0, 800 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(liveWebWindow(c.sample, 3000), c.want)
            << (c.sample ? c.sample->scrollY : -1) << " " << (c.sample ? c.sample->viewportHeight : -1);
}

TEST(LiveGeometry, VideoTimeAndFrameGrid)
{
    const Uuid id = Uuid::random();
    const auto playing = [&](double mediaTime, double rate) {
        return VideoPlaybackSample { 0, id, mediaTime, rate, {} };
    };
    struct Case {
        std::optional<VideoPlaybackSample> sample;
        std::optional<double> receivedAt;
        std::optional<double> duration;
        double want;
    };
    const double now = 100;
    const Case cases[] = {
        { std::nullopt, now, std::nullopt, 0 },
        { playing(5, 1), now - 2.5, std::nullopt, 7.5 },
        { playing(5, 1), now - 2.5, 6, 6 }, // at most the source's duration
        { playing(1, 2), now - 1, std::nullopt, 3 },
        { playing(-3, 0), now - 1, std::nullopt, 0 }, // never negative
        { playing(4, 1), std::nullopt, std::nullopt, 4 }, // no arrival time: the sample's own
        { playing(4, 1), now + 5, std::nullopt, 4 }, // an arrival "later" than now counts 0
        { playing(nan, 1), now - 1, std::nullopt, 0 },
        { playing(1, inf), now - 1, std::nullopt, 0 },
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(liveVideoTime(c.sample, c.receivedAt, now, c.duration), c.want)
            << (c.sample ? c.sample->mediaTime : -1);

    EXPECT_DOUBLE_EQ(frameGridTime(1.01), 1.0);
    EXPECT_DOUBLE_EQ(frameGridTime(1.02), 1.0);
    EXPECT_DOUBLE_EQ(frameGridTime(2.04), 61.0 / 30);
    EXPECT_DOUBLE_EQ(frameGridTime(-3), 0);
    EXPECT_DOUBLE_EQ(frameGridTime(nan), 0);
    EXPECT_DOUBLE_EQ(frameGridTime(7.5), 7.5);
}

TEST(LiveGeometry, SourceRect)
{
    struct Case {
        QSizeF image, pane;
        bool reduced;
        QRectF want;
    };
    const Case cases[] = {
        { { 2000, 1000 }, { 1000, 800 }, false, { 0, 150, 1000, 500 } }, // wider: full width, centred
        { { 1000, 1000 }, { 1000, 800 }, false, { 100, 0, 800, 800 } },
        { { 2000, 1000 }, { 1000, 800 }, true, { 60, 180, 880, 440 } }, // 88 % of a landscape pane
        { { 2000, 1000 }, { 800, 1000 }, true, { 80, 340, 640, 320 } }, // 80 % of a portrait pane
        { { 0, 1000 }, { 1000, 800 }, false, {} }, { { nan, 1000 }, { 1000, 800 }, false, {} },
        { { 0, 1000 }, { 1000, 800 }, true, { 60, 48, 0, 0 } }, // zero size at the box's offset
    };
    for (const Case& c : cases) {
        const QRectF got = sourceRect(c.image, c.pane, c.reduced);
        EXPECT_NEAR(got.x(), c.want.x(), 1e-9) << c.image.width() << " " << c.reduced;
        EXPECT_NEAR(got.y(), c.want.y(), 1e-9) << c.image.width() << " " << c.reduced;
        EXPECT_NEAR(got.width(), c.want.width(), 1e-9) << c.image.width() << " " << c.reduced;
        EXPECT_NEAR(got.height(), c.want.height(), 1e-9) << c.image.width() << " " << c.reduced;
    }

    // A web page scrolled by 200 points: its window fills the pane and the page moves up.
    const WebPlacement web = webPlacement({ 1000, 4000 }, { 200, 500 }, { 500, 250 }, false);
    EXPECT_EQ(web.source, QRectF(0, 0, 500, 250));
    EXPECT_EQ(web.page, QRectF(0, -100, 500, 2000));
}

TEST(LiveGeometry, ZoomAndLens)
{
    const QRectF source(100, 0, 800, 600);
    const QSizeF pane(1000, 600);
    // Zoom 2 about a quarter of the way across: that point lands at the pane's centre.
    const auto zoom = paneZoom(ViewportSample { 0, Uuid::random(), 2, 0.25, 0.5 }, source, pane);
    ASSERT_TRUE(zoom);
    EXPECT_EQ(zoom->map(QPointF(300, 300)), QPointF(500, 300));
    EXPECT_EQ(zoom->map(QPointF(400, 300)), QPointF(700, 300));
    for (const double z : { 0.0, -1.0, nan, inf })
        EXPECT_FALSE(paneZoom(ViewportSample { 0, Uuid::random(), z, 0.5, 0.5 }, source, pane)) << z;
    EXPECT_FALSE(paneZoom(ViewportSample { 0, Uuid::random(), 2, nan, 0.5 }, source, pane));

    // The lens follows the zoomed picture; its radius does not grow with the zoom.
    const auto lens = lensOf(MagnifierSample { 0, true, 0.5, 0.5, 0.1, 3 }, source, zoom);
    ASSERT_TRUE(lens);
    EXPECT_EQ(lens->centre, QPointF(900, 300));
    EXPECT_DOUBLE_EQ(lens->radius, 80);
    EXPECT_DOUBLE_EQ(lensOf(MagnifierSample { 0, true, 0.5, 0.5, 0, 3 }, source, std::nullopt)->radius, 4);
    const MagnifierSample unusable[] = {
        { 0, false, 0.5, 0.5, 0.1, 3 },
        { 0, true, 0.5, 0.5, 0.1, 0 },
        { 0, true, nan, 0.5, 0.1, 3 },
        { 0, true, 0.5, 0.5, inf, 3 },
        { 0, true, 0.5, 0.5, 0.1, nan },
    };
    for (const auto& m : unusable)
        EXPECT_FALSE(lensOf(m, source, std::nullopt))
            << m.visible << " " << m.x << " " << m.radius << " " << m.zoom;

    // The note page: zoom non-finite or not above 0 counts as 1.
    EXPECT_EQ(noteZoom(ViewportSample { 0, Uuid::random(), nan, nan, 0.2 }), (NoteZoom { 1, 0.5, 0.2 }));
    EXPECT_EQ(noteZoom(ViewportSample { 0, Uuid::random(), -2, 0.3, 0.2 }), (NoteZoom { 1, 0.3, 0.2 }));
    EXPECT_EQ(notePageRect(0.75, { 1000, 800 }), QRectF(200, 0, 600, 800));
    EXPECT_TRUE(notePageRect(nan, { 1000, 800 }).isEmpty());
}

} // namespace
} // namespace glyphory::studio::live
