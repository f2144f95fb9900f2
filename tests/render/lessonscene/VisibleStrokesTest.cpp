// Stroke progress and removal, web scroll windows and note-ink intervals at lesson times.

#include "render/scene/VisibleStrokes.h"

#include "tests/support/FixtureLesson.h"

#include <gtest/gtest.h>

#include <limits>

namespace glyphory::scene {
namespace {

using test::FixtureLesson;

// Hand-built strokes and scroll samples are passed in with a lesson time, and the answers are
// compared with values worked out by hand. The stroke tests change single fields on copies of one
// ten-point stroke and read the answer through a helper that expects at most one visible stroke.
// Several times sit on a boundary to pin down which side it belongs to. Infinity is the end of ink
// that is never erased.
constexpr double inf = std::numeric_limits<double>::infinity();

Stroke tenPoints()
{
    // 1 s to 3 s, points at 1.0, 1.2, … 2.8.
    return FixtureLesson::stroke(Uuid::random(), PhotoPane {}, 1, 3, 10);
}

std::optional<VisibleStroke> only(const std::vector<Stroke>& strokes, double t)
{
    const auto v = visibleStrokes(strokes, t);
    if (v.empty())
        return std::nullopt;
    EXPECT_EQ(v.size(), 1u);
    return v.front();
}

TEST(VisibleStrokes, ProgressFollowsTheDuePoints)
{
    const std::vector<Stroke> strokes { tenPoints() };
    struct Case {
        double t;
        std::optional<double> progress;
    };
    // Progress is the share of points whose time has come: at 1.5 the points 1.0, 1.2 and 1.4 are
    // due, so 3 of 10 gives 0.3. The last is due at 2.8, so progress is full before tEnd.
    for (const Case c : { Case { 0.9, std::nullopt }, Case { 1.0, 0.1 }, Case { 1.5, 0.3 }, Case { 2.7, 0.9 },
             Case { 2.9, 1.0 }, Case { 3.0, 1.0 }, Case { 1000, 1.0 } }) {
        const auto v = only(strokes, c.t);
        ASSERT_EQ(v.has_value(), c.progress.has_value()) << c.t;
        if (v) {
            EXPECT_NEAR(v->progress, *c.progress, 1e-12) << c.t;
            EXPECT_EQ(v->age, 0) << c.t;
        }
    }

    Stroke bare = tenPoints();
    bare.points.clear();
    EXPECT_EQ(only({ bare }, 2)->progress, 0);
    EXPECT_EQ(only({ bare }, 3)->progress, 1);

    Stroke shuffled = tenPoints();
    // The list now begins with the point of 2.8, yet three points are due at 1.5, so counting must
    // not stop at the first late one.
    std::swap(shuffled.points[0], shuffled.points[9]);
    EXPECT_NEAR(only({ shuffled }, 1.5)->progress, 0.3, 1e-12);
}

TEST(VisibleStrokes, ErasedAndPointerStrokesDisappear)
{
    Stroke erased = tenPoints();
    erased.tRemoved = 4;
    EXPECT_TRUE(only({ erased }, 3.999));
    EXPECT_FALSE(only({ erased }, 4));

    Stroke pointer = tenPoints();
    pointer.isPointer = true;
    EXPECT_TRUE(only({ pointer }, 3.5));
    EXPECT_FALSE(only({ pointer }, 3.5001));
    pointer.points.back().t = 2.9;
    // Age counts from the last point: 3.4 - 2.9 = 0.5.
    EXPECT_NEAR(only({ pointer }, 3.4)->age, 0.5, 1e-12);
    pointer.tStart = 0.5; // begun before its first point: the age counts from tStart
    EXPECT_NEAR(only({ pointer }, 0.75)->age, 0.25, 1e-12);
    EXPECT_EQ(only({ pointer }, 0.75)->progress, 0);

    // Only strokes begun by t are visited, in order.
    const std::vector<Stroke> two { tenPoints(),
        FixtureLesson::stroke(Uuid::random(), PhotoPane {}, 5, 6, 2) };
    EXPECT_EQ(visibleStrokes(two, 4).size(), 1u);
    EXPECT_EQ(visibleStrokes(two, 5).size(), 2u);
}

TEST(WebScroll, SlidesBetweenCloseSamplesAndStaysOnThePage)
{
    const Uuid s = Uuid::random();
    const std::vector<WebScrollSample> close { { 2, s, 100, 0 }, { 2.2, s, 300, 0 } };
    const std::vector<WebScrollSample> far { { 2, s, 100, 0 }, { 2.5, s, 300, 0 } };
    struct Case {
        const std::vector<WebScrollSample>* samples;
        double t, y;
    };
    // Samples 0.2 s apart are interpolated, so 2.1 gives the midpoint of 100 and 300; samples 0.5
    // s apart hold the old value until the new one's time. Outside the samples the nearest one
    // applies.
    for (const Case c : { Case { &close, 2.1, 200 }, Case { &close, 1, 100 }, Case { &close, 9, 300 },
             Case { &far, 2.4, 100 }, Case { &far, 2.5, 300 } })
        EXPECT_NEAR(webScroll(*c.samples, c.t, 5000, 1000, 0).scrollY, c.y, 1e-9) << c.t;

    // The scroll stops where the window meets the page's end: 5000 - 1000 = 4000.
    EXPECT_EQ(webScroll({ { 0, s, 4500, 1000 } }, 1, 5000, 700, 0), (WebScroll { 4000, 1000 }));
    EXPECT_EQ(webScroll({ { 0, s, -20, 1000 } }, 1, 5000, 700, 0), (WebScroll { 0, 1000 }));
    // The window of 1000 is cut to the page's 800, which leaves nothing to scroll.
    EXPECT_EQ(webScroll({ { 0, s, 300, 1000 } }, 1, 800, 700, 0), (WebScroll { 0, 800 }));
    EXPECT_EQ(webScroll({ { 0, s, 0, 1000 } }, 1, 5000, 700, 900).viewportHeight, 900);
    EXPECT_EQ(webScroll({ { 0, s, 0, 1 } }, 1, 5000, 700, 0).viewportHeight, 700);
    EXPECT_EQ(webScroll({}, 1, 5000, 700, 0), (WebScroll { 0, 700 }));
    EXPECT_EQ(webScroll({}, 1, 0, 700, 0), (WebScroll { 0, 1 })); // a page of no height counts as 1
}

TEST(NoteInk, IntervalsMergeAndEndAtErasure)
{
    auto at = [](double from, double to, std::optional<double> removed) {
        Stroke s = FixtureLesson::stroke(Uuid::random(), NotePane { Uuid::random() }, from, to, 2);
        s.tRemoved = removed;
        return s;
    };
    // Neither this stroke nor the bare one is ever erased, so counting either would give an
    // interval from 0 to infinity that swallows the rest.
    Stroke pointer = at(0, 1, std::nullopt);
    pointer.isPointer = true;
    Stroke bare = at(0, 1, std::nullopt);
    bare.points.clear();
    // The stroke erased at 4.8 lies inside 2 to 5 and must not pull the merged end back; the one
    // erased at its own start adds nothing.
    const InkIntervals got = inkIntervals({ pointer, bare, at(2, 3, 5.0), at(4, 4.5, 4.0), at(4.5, 5, 4.8),
        at(7, 8, 9.0), at(10, 11, std::nullopt) });
    EXPECT_EQ(got, (InkIntervals { { 2, 5 }, { 7, 9 }, { 10, inf } }));

    struct Case {
        double t;
        bool ink;
    };
    // An interval includes its start and excludes its end: ink at 2, none at 5.
    const InkIntervals two { { 2, 5 }, { 7, 9 } };
    for (const Case c : { Case { 4, true }, Case { 5, false }, Case { 6, false }, Case { 1, false },
             Case { 2, true }, Case { 8.9, true } })
        EXPECT_EQ(hasInkAt(two, c.t), c.ink) << c.t;
    EXPECT_FALSE(hasInkAt({}, 3));
}

} // namespace
} // namespace glyphory::scene
