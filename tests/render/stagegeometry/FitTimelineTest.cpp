// The fit timeline's full depths: the fit fraction of a layout and the running minimum over the
// lesson's frames.

#include "render/stage/geometry/StageFit.h"

#include <gtest/gtest.h>

using namespace glyphory;
using namespace glyphory::stage;

namespace {

StageLayout flatCard(double halfWidth)
{
    StageLayout L;
    L.cardRect = QRectF(960 - halfWidth, 440, 2 * halfWidth, 200);
    L.sheetRect = QRectF(960, 540, 0, 0);
    return L;
}

FitSample sample(double visibleGrowth, bool notesOnly = false, bool swiping = false)
{
    FitSample s;
    s.layout.photoPane = QRectF(0, 0, 1232.4, 1080);
    s.layout.notePane = QRectF(1256.4, 0, 663.6, 1080);
    s.layout.photoRect = QRectF(24, 78, 1184, 888);
    s.layout.pageRect = QRectF(1272, 100, 600, 800);
    s.layout.notesOnly = notesOnly;
    s.full = *s.layout.photoRect;
    // A visible part larger than the picture stands for content that reaches past the card.
    const double g = visibleGrowth;
    s.visible = s.full.adjusted(-g * s.full.width(), 0, g * s.full.width(), 0);
    s.noteInkVisible = true;
    s.swiping = swiping;
    return s;
}

} // namespace

TEST(StageFitTimeline, FitFractionOfALayout)
{
    // Flat walls: the extent is the card's half width, 948 points fit.
    EXPECT_EQ(StageFit::fitFraction(flatCard(900), 1920, 1080, 1), 1);
    EXPECT_NEAR(StageFit::fitFraction(flatCard(948 / 0.6), 1920, 1080, 1), 0.6, 1e-12);
    EXPECT_EQ(StageFit::fitFraction(flatCard(948 / 0.3), 1920, 1080, 1), 0.4);

    // A turn brings the near edge towards the eye, so the card needs more room.
    StageLayout turned = flatCard(900);
    turned.photoWall.axis = QPointF(1860, 540);
    turned.photoWall.yawDeg = -30;
    EXPECT_LT(StageFit::fitFraction(turned, 1920, 1080, 1), 1);
    // The walls' own z is not part of it.
    StageLayout lifted = flatCard(900);
    lifted.photoWall.z = 400;
    EXPECT_EQ(StageFit::fitFraction(lifted, 1920, 1080, 1), 1);
}

TEST(StageFitTimeline, RunningMinimumRestartsWithTheNotesOnlyState)
{
    EXPECT_TRUE(StageFit::fullDepths({}, 1920, 1080, 1).empty());

    const double tight
        = StageFit::fitFraction(StageFit::visibleLayout(sample(0.5), 1920, 1080, 1), 1920, 1080, 1);
    const double easy
        = StageFit::fitFraction(StageFit::visibleLayout(sample(0), 1920, 1080, 1), 1920, 1080, 1);
    ASSERT_LT(tight, easy);
    ASSERT_GE(tight, 0.4);

    const std::vector<FitSample> samples {
        sample(0), // its own fraction
        sample(0.5), // tighter
        sample(0), // never grows back
        sample(0, false, true), // a swipe adds no limit: the running value
        sample(0, true), // notes-only: restarts at 1
        sample(0, true), // identical
        sample(0), // the state changed back: restarts with its own fraction
    };
    const std::vector<double> depths = StageFit::fullDepths(samples, 1920, 1080, 1);
    const std::vector<double> expected { easy, tight, tight, tight, 1, 1, easy };
    ASSERT_EQ(depths.size(), expected.size());
    for (std::size_t i = 0; i < depths.size(); ++i)
        EXPECT_DOUBLE_EQ(depths[i], expected[i]) << i;

    // Fully hidden notes add no limit either.
    FitSample hidden = sample(0.5);
    hidden.layout.notesHiddenProgress = 1;
    EXPECT_EQ(StageFit::fullDepths({ hidden }, 1920, 1080, 1), std::vector<double> { 1 });
}

TEST(StageFitTimeline, ZeroHeightPictureAndTheTimelineItself)
{
    FitSample flat = sample(0);
    flat.full = QRectF(24, 78, 1184, 0);
    flat.visible = flat.full;
    const double v = StageFit::fullDepths({ flat }, 1920, 1080, 1).front();
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.4);
    EXPECT_LE(v, 1);

    // Built from samples alone, the timeline solves its depths on its canvas.
    const std::vector<FitSample> samples { sample(0), sample(0.5) };
    const StageFitTimeline timeline(samples, RenderCanvas { 1920, 1080, 30, 1 }, 2.5);
    EXPECT_EQ(StageFit::fullDepths(timeline), StageFit::fullDepths(samples, 1920, 1080, 1));
    EXPECT_EQ(timeline.samples.size(), 2u);
}
