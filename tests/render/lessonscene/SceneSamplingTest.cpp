// Pane layout, viewport, magnifier and motion sampling, checked against hand-computed numbers.

#include "render/scene/SceneSampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glyphory::scene {
namespace {

// Feeds small hand-written sample lists to the functions that turn layout, viewport and magnifier
// samples into the state at one moment, and compares the results with worked numbers. Layout runs
// in two steps: splitPanes divides the canvas, then finishLayout takes that split and places the
// photo and the note page. The motion tests ask for a burst of states around a moment and expect
// an empty one when nothing moves enough. The tests share only this tolerance and the two helpers
// below.
constexpr double eps = 1e-9;

// The checks are non-fatal, so one bad edge still lets the other three report. A failure names a
// line in this helper, not the calling test's line.
void expectRect(const QRectF& r, double x, double y, double w, double h)
{
    EXPECT_NEAR(r.x(), x, 1e-6);
    EXPECT_NEAR(r.y(), y, 1e-6);
    EXPECT_NEAR(r.width(), w, 1e-6);
    EXPECT_NEAR(r.height(), h, 1e-6);
}

// The result keeps a pointer to the caller's vector, so the vector must outlive it. That is why
// even an empty list is a named local in the tests rather than a temporary.
LayoutInputs inputs(const std::vector<LayoutSample>& layouts, std::int64_t w = 1920, std::int64_t h = 1080)
{
    LayoutInputs in;
    in.layouts = &layouts;
    in.hasNoteStrokes = true;
    in.canvas = RenderCanvas { w, h, 30, 1 };
    return in;
}

TEST(PaneLayout, SplitsTheCanvasBySplitAndOrientation)
{
    const std::vector<LayoutSample> wide { { 0, false, 0.65, std::nullopt } };
    auto split = splitPanes(inputs(wide), 1, false);
    // A 12 pixel gap comes off first: 1920 - 12 = 1908, of which the photo gets 0.65 (1240.2) and
    // the notes the remaining 667.8.
    expectRect(split.photoPane, 0, 0, 0.65 * 1908, 1080);
    expectRect(split.notePane, 0.65 * 1908 + 12, 0, 667.8, 1080);

    const std::vector<LayoutSample> tall { { 0, true, 0.65, std::nullopt } };
    // The canvas is turned along with the flag, so the same 1908 pixels are now shared out
    // vertically.
    split = splitPanes(inputs(tall, 1080, 1920), 1, false);
    expectRect(split.photoPane, 0, 0, 1080, 0.65 * 1908);
    expectRect(split.notePane, 0, 0.65 * 1908 + 12, 1080, 667.8);

    auto side = inputs(wide);
    side.selfiePlacement = SelfiePlacement::sidePanel;
    split = splitPanes(side, 1, false);
    // The side panel overrides the sample's 0.65: the 1908 pixels split two to one, 1272 and 636,
    // with the notes starting at 1272 + 12.
    expectRect(split.photoPane, 0, 0, 1272, 1080);
    expectRect(split.notePane, 1284, 0, 636, 1080);

    // A tall geometry lays the note pane beside the content, outside it.
    auto withTall = inputs(wide, 1080, 1920);
    withTall.tall
        = TallGeometry { TallLayout::camTop, TallStyle::flat, QRectF(0, 0, 1080, 1350), std::nullopt, 0 };
    split = splitPanes(withTall, 1, false);
    expectRect(split.photoPane, 0, 0, 1080, 1350);
    // 1144 is the content width of 1080 plus a gap of 64, which puts the pane past the right edge
    // of the 1080 wide canvas.
    expectRect(split.notePane, 1144, 0, 1080, 1350);

    // No samples: landscape at 0.65 under the automatic orientation.
    const std::vector<LayoutSample> none;
    split = splitPanes(inputs(none), 1, false);
    EXPECT_FALSE(split.portrait);
    EXPECT_NEAR(split.photoPane.width(), 0.65 * 1908, eps);
}

TEST(PaneLayout, AnimatesTheNotePaneAcrossAHideOrShow)
{
    // The last field is an optional hidden flag. An empty one counts as shown, as the end of the
    // second list proves.
    const std::vector<LayoutSample> hide { { 0, false, 0.65, false }, { 10, false, 0.65, true } };
    const std::vector<LayoutSample> show { { 0, false, 0.65, true }, { 10, false, 0.65, std::nullopt } };
    struct Case {
        double t, hidden;
    };
    // The change starts at its sample's time and takes 0.3 s, so 10.15 is halfway. At exactly 10
    // nothing has moved yet.
    for (const Case c :
        { Case { 9, 0 }, Case { 10, 0 }, Case { 10.15, 0.5 }, Case { 10.3, 1 }, Case { 50, 1 } }) {
        EXPECT_NEAR(splitPanes(inputs(hide), c.t, false).notesHidden, c.hidden, eps) << c.t;
        // Showing mirrors hiding, so one table serves both directions.
        EXPECT_NEAR(splitPanes(inputs(show), c.t, false).notesHidden, 1 - c.hidden, eps) << c.t;
    }
    // Canvas sources always hide the notes; notes-only lessons always show them; a lesson
    // without note ink hides its empty pane.
    EXPECT_EQ(splitPanes(inputs(hide), 5, true).notesHidden, 1);
    // Each override is checked at a time when the samples say the opposite: at 50 they hide the
    // notes, at 5 they show them.
    auto notesOnly = inputs(hide);
    notesOnly.notesOnly = true;
    EXPECT_EQ(splitPanes(notesOnly, 50, false).notesHidden, 0);
    auto noInk = inputs(hide);
    noInk.hasNoteStrokes = false;
    EXPECT_EQ(splitPanes(noInk, 5, false).notesHidden, 1);
}

TEST(PaneLayout, FitsThePictureTheCardAndTheNotePage)
{
    const std::vector<LayoutSample> none;
    auto in = inputs(none);
    in.hasNoteStrokes = false; // h = 1: the photo pane becomes the card fitted to the photo
    const auto split = splitPanes(in, 0, false);
    const PaneLayout layout = finishLayout(in, split, false, std::nullopt, QSizeF(4000, 3000));
    // The card is 0.88 of the canvas height, 950.4, and 4:3 like the photo, so 1267.2 wide.
    // Centring leaves (1920 - 1267.2) / 2 = 326.4 and (1080 - 950.4) / 2 = 64.8.
    expectRect(layout.photoPane, 326.4, 64.8, 950.4 * 4 / 3, 950.4);
    ASSERT_TRUE(layout.photoRect);
    expectRect(*layout.photoRect, 326.4, 64.8, 950.4 * 4 / 3, 950.4);
    EXPECT_EQ(layout.notesHiddenProgress, 1);

    // The note page of a 667.8 × 1080 pane: inset 16, 3:4, centred.
    const std::vector<LayoutSample> wide { { 0, false, 0.65, std::nullopt } };
    const auto shown = inputs(wide);
    const PaneLayout notes
        = finishLayout(shown, splitPanes(shown, 0, false), false, std::nullopt, std::nullopt);
    EXPECT_FALSE(notes.photoRect);
    // The width limits the page: 667.8 - 2 × 16 = 635.8, the height is 4/3 of that, and (1080 -
    // 847.73) / 2 gives the top.
    EXPECT_NEAR(notes.pageRect.width(), 635.8, 1e-6);
    EXPECT_NEAR(notes.pageRect.height(), 847.7333333333, 1e-6);
    EXPECT_NEAR(notes.pageRect.y(), 116.1333333333, 1e-6);

    // A canvas source always has its page as the photo rectangle.
    const PaneLayout canvas = finishLayout(shown, splitPanes(shown, 0, true), true, 2.0, std::nullopt);
    ASSERT_TRUE(canvas.photoRect);
    EXPECT_NEAR(canvas.photoRect->width() / canvas.photoRect->height(), 2.0, eps);

    // An inset larger than the target gives the null rectangle.
    EXPECT_TRUE(insetRect(QRectF(0, 0, 20, 500), 16).isNull());
    // An aspect or size that cannot be fitted returns the target rectangle unchanged.
    EXPECT_EQ(canvasPageRect(-1, QRectF(1, 2, 3, 4)), QRectF(1, 2, 3, 4));
    EXPECT_EQ(fit(QSizeF(0, 3), QRectF(1, 2, 3, 4)), QRectF(1, 2, 3, 4));
}

TEST(Viewport, InterpolatesEasesAndClamps)
{
    const Uuid s = Uuid::random();
    // Samples 0.2 s apart are blended across the whole gap, so 1.1 lies halfway in both zoom and
    // centre.
    const std::vector<ViewportSample> close { { 1.0, s, 2, 0.5, 0.5 }, { 1.2, s, 4, 0.8, 0.5 } };
    auto v = viewportAt(close, std::nullopt, true, 1.1);
    ASSERT_TRUE(v);
    EXPECT_NEAR(v->zoom, 3, eps);
    EXPECT_NEAR(v->cx, 0.65, eps);
    // The result carries the time of the sample it started from, not the time asked for.
    EXPECT_EQ(v->t, 1.0);

    // Across a gap of 1 s the first sample is held, and the move happens only in the last 0.12 s:
    // 1.88 is still 2 and 1.94 is halfway.
    const std::vector<ViewportSample> far { { 1.0, s, 2, 0.5, 0.5 }, { 2.0, s, 4, 0.5, 0.5 } };
    struct Case {
        double t, zoom;
    };
    for (const Case c :
        { Case { 1.5, 2 }, Case { 1.88, 2 }, Case { 1.94, 3 }, Case { 2.0, 4 }, Case { 9, 4 } })
        EXPECT_NEAR(viewportAt(far, std::nullopt, true, c.t)->zoom, c.zoom, 1e-9) << c.t;
    // Before the first sample there is no viewport at all, whereas after the last one its values
    // are held.
    EXPECT_FALSE(viewportAt(far, std::nullopt, true, 0.5));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<ViewportSample> offSource { { 0, s, 0.5, 0.5, 0.5 }, { 1, s, 2, 0.1, 0.9 } };
    // A zoom below 1 is raised to 1.
    EXPECT_EQ(viewportAt(offSource, std::nullopt, true, 0.5)->zoom, 1);
    v = viewportAt(offSource, std::nullopt, true, 1.5);
    // At zoom 2 half the visible width is 0.25, so the centre must stay within 0.25 to 0.75 to
    // keep the view on the source.
    EXPECT_EQ(v->cx, 0.25);
    EXPECT_EQ(v->cy, 0.75);
    // Values that are not numbers, also when blended in from the next sample.
    const std::vector<ViewportSample> broken { { 1, s, 2, 0.1, 0.9 }, { 2, s, nan, nan, 0.5 } };
    for (const double t : { 1.5, 2.5 }) {
        v = viewportAt(broken, std::nullopt, true, t);
        // The fallback is the whole picture, zoom 1 centred at 0.5. At 1.5 the valid first sample
        // does not help, because the next one's NaN spreads through the arithmetic.
        EXPECT_EQ(v->zoom, 1) << t;
        EXPECT_EQ(v->cx, 0.5) << t;
    }

    // A later showing ignores the samples of an earlier one.
    const std::vector<ViewportSample> twice { { 1, s, 3, 0.5, 0.5 }, { 20, s, 2, 0.5, 0.5 } };
    EXPECT_FALSE(viewportAt(twice, 15.0, false, 16));
    EXPECT_EQ(viewportAt(twice, 19.9995, false, 21)->zoom, 2);
    // With the flag set, the start time of 15 is ignored and the sample from 1 s counts again.
    EXPECT_EQ(viewportAt(twice, 15.0, true, 16)->zoom, 3);
}

TEST(Viewport, MotionOnlyWhileMoving)
{
    const Uuid s = Uuid::random();
    const double sigma = 1.0 / 60;
    const std::vector<ViewportSample> moving { { 1.0, s, 2, 0.5, 0.5 }, { 1.2, s, 4, 0.8, 0.5 } };
    const auto burst = viewportMotion(moving, std::nullopt, true, 1.1, sigma);
    ASSERT_EQ(burst.size(), 6u);
    // The burst spans one sigma centred on the moment. Zoom rises by 2 in 0.2 s, so half a sigma
    // (1/120 s) shifts it by about 0.083 either way.
    EXPECT_NEAR(burst.front().zoom, 3 - 2 * (sigma / 2) / 0.2, 1e-9);
    EXPECT_NEAR(burst.back().zoom, 3 + 2 * (sigma / 2) / 0.2, 1e-9);
    EXPECT_TRUE(viewportMotion(moving, std::nullopt, true, 5, sigma).empty()); // held after the last
    // Lookups before the first sample are skipped.
    EXPECT_EQ(viewportMotionSamples(moving, std::nullopt, true, 1.0, sigma).size(), 3u);
}

TEST(Magnifier, InterpolatesOnlyCloseVisibleSamples)
{
    const std::vector<MagnifierSample> close { { 1.0, true, 0.2, 0.5, 30, 2 },
        { 1.25, true, 0.4, 0.5, 30, 2 } };
    auto m = magnifierAt(close, 1.125);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->x, 0.3, eps);
    // Unlike the viewport, the magnifier reports the time asked for.
    EXPECT_EQ(m->t, 1.125);
    EXPECT_FALSE(magnifierAt(close, 0.9));
    EXPECT_EQ(magnifierAt(close, 7)->x, 0.4);

    // A gap of 0.3 s is too long to blend, so the first position is held.
    const std::vector<MagnifierSample> far { { 1.0, true, 0.2, 0.5, 30, 2 }, { 1.3, true, 0.4, 0.5, 30, 2 } };
    EXPECT_EQ(magnifierAt(far, 1.125)->x, 0.2);
    const std::vector<MagnifierSample> hidden { { 1.0, false, 0.2, 0.5, 30, 2 } };
    EXPECT_FALSE(magnifierAt(hidden, 1.5));

    const double sigma = 1.0 / 60;
    EXPECT_EQ(magnifierMotion(close, 1.125, sigma).size(), 6u);
    // The x shift of 0.0001 over the whole gap is too small to count as motion.
    const std::vector<MagnifierSample> creeping { { 1.0, true, 0.2, 0.5, 30, 2 },
        { 1.25, true, 0.2001, 0.5, 30, 2 } };
    EXPECT_TRUE(magnifierMotion(creeping, 1.125, sigma).empty());
    // The window reaches to about 1.133, past the hidden sample at 1.126, so no burst is given
    // although the magnifier is visible at 1.125 itself.
    const std::vector<MagnifierSample> vanishing { { 1.0, true, 0.2, 0.5, 30, 2 },
        { 1.126, false, 0.4, 0.5, 30, 2 } };
    EXPECT_TRUE(magnifierMotion(vanishing, 1.125, sigma).empty());
}

TEST(Viewport, NoteMotionShortensFastTravel)
{
    // A page 1000 points wide panning cx at a steady rate: over σ the corners travel
    // 1000 × Δcx × zoom pixels; 80 pixels halve the sampled interval, 20 keep it whole.
    const RenderCanvas canvas { 1920, 1080, 30, 1 };
    const double sigma = 1.0 / 60;
    const QRectF page(0, 0, 1000, 1000);
    for (const double travel : { 80.0, 20.0 }) {
        // Inverts the travel formula: 80 pixels give 80 / 1000 / 2 = 0.04 of cx per sigma, or 2.4
        // per second.
        const double rate = travel / 1000 / 2 / sigma; // cx per second at zoom 2
        const std::vector<ViewportSample> samples { { 0, std::nullopt, 2, 0.3, 0.5 },
            { 0.2, std::nullopt, 2, 0.3 + rate * 0.2, 0.5 } };
        const auto current = *viewportAt(samples, std::nullopt, true, 0.1);
        // The time is passed separately because the viewport's own t is that of its sample, here
        // 0.
        const auto burst = noteViewportMotion(samples, current, 0.1, page, canvas);
        ASSERT_EQ(burst.size(), 6u);
        // Dividing the cx distance by the steady rate turns it back into the seconds the burst
        // covers.
        const double span = (burst.back().cx - burst.front().cx) / rate;
        EXPECT_NEAR(span, travel > 40 ? sigma / 2 : sigma, 1e-9) << travel;
    }
    const std::vector<ViewportSample> still { { 0, std::nullopt, 2, 0.3, 0.5 } };
    EXPECT_TRUE(
        noteViewportMotion(still, *viewportAt(still, std::nullopt, true, 1), 1, page, canvas).empty());
}

} // namespace
} // namespace glyphory::scene
