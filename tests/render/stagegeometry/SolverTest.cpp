// The layout solver's cases with their worked numbers, the notes-hidden blend, the portrait fit
// and the mending of a note page aspect that is not a positive number.

#include "render/stage/geometry/StageLayoutSolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace glyphory;
using namespace glyphory::stage;

namespace {

void expectRect(const QRectF& actual, const QRectF& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

PaneLayout pair(QRectF photoPane, QRectF notePane, QRectF pageRect)
{
    PaneLayout l;
    l.photoPane = photoPane;
    l.notePane = notePane;
    l.pageRect = pageRect;
    return l;
}

PaneLayout singlePageLayout(std::optional<double> aspect)
{
    PaneLayout l;
    l.notePane = QRectF(0, 0, 1920, 1080);
    l.pageRect = QRectF(600, 40, 720, 960);
    l.notePageAspect = aspect;
    l.notesOnly = true;
    return l;
}

} // namespace

TEST(StageLayoutSolver, LandscapePairWorkedNumbers)
{
    // A 16:9 photo pane on 1920 x 1080: g = 23.04, the height bound 1628.16 / (16/9) = 915.84 stays
    // below 0.85 x 1080 = 918, so the card is 1628.16 x 915.84. Room for the 3:4 sheet is
    // 1920 - 1628.16 - 23.04 - 76.8 = 192, so it is 192 x 256, and the pair starts at 38.4.
    const PaneLayout l = pair({ 0, 0, 1248, 702 }, { 1272, 0, 648, 1080 }, { 1296, 108, 600, 800 });
    const StageLayout s = stageLayout(l, true, 1920, 1080, 1);
    expectRect(s.cardRect, { 38.4, 82.08, 1628.16, 915.84 }, 1e-6);
    expectRect(s.sheetRect, { 1689.6, 412, 192, 256 }, 1e-6);
    expectRect(s.photoRect, { 0, 0, 1248, 702 }, 1e-9);
    EXPECT_NEAR(s.cardScale, 915.84 / 702, 1e-9);
    EXPECT_NEAR(s.sheetScale, 256.0 / 800, 1e-9);
    EXPECT_EQ(s.photoWall.axis, QPointF(38.4 + 1628.16, 540));
    EXPECT_TRUE(s.photoWall.verticalAxis);
    EXPECT_EQ(s.photoWall.yawDeg, -18);
    EXPECT_EQ(s.notesWall.axis, QPointF(1689.6, 540));
    EXPECT_EQ(s.notesWall.yawDeg, 18);
    EXPECT_TRUE(sameRect(s.photoWall.rect, s.cardRect));
    EXPECT_TRUE(sameRect(s.notesWall.rect, s.sheetRect));
    EXPECT_EQ(s.capAspect, 4.0 / 3.0);
    EXPECT_FALSE(s.webcamRect || s.webcamWall || s.mediaSlot);
    EXPECT_EQ(s.photoWall.z, 0);

    // Depth scales the turns; a square canvas is landscape.
    EXPECT_EQ(stageLayout(l, true, 1920, 1080, 0.5).notesWall.yawDeg, 9);
    EXPECT_TRUE(stageLayout(
        pair({ 0, 0, 500, 1000 }, { 520, 0, 480, 1000 }, { 540, 100, 440, 600 }), true, 1000, 1000, 1)
                    .photoWall.verticalAxis);
}

TEST(StageLayoutSolver, SinglePageRefinesTheCardTwice)
{
    // Before refinement cw = min(0.88 x 1080 x 0.75, 0.88 x 1920) = 712.8; each pass scales it
    // so that the card turned by 18 degrees about the centre projects 0.88 H tall. The same two
    // passes worked out with the corner depths directly:
    double cw = 712.8, ch = cw / 0.75;
    for (int pass = 0; pass < 2; ++pass) {
        const double wNear = 1 - (cw / 2) * std::sin(18 * std::numbers::pi / 180) / 1600;
        const double s = 0.88 * 1080 / (ch / wNear);
        cw *= s;
        ch *= s;
    }
    const StageLayout s = stageLayout(singlePageLayout(std::nullopt), false, 1920, 1080, 1);
    expectRect(s.cardRect, { 960 - cw / 2, 540 - ch / 2, cw, ch }, 1e-9);
    EXPECT_NEAR(cw, 667.11274, 1e-5);
    EXPECT_TRUE(sameRect(s.sheetRect, s.cardRect));
    EXPECT_TRUE(sameRect(s.photoRect, QRectF(600, 40, 720, 960)));
    EXPECT_NEAR(s.cardScale, cw / 720, 1e-12);
    EXPECT_EQ(s.photoWall, s.notesWall);
    EXPECT_EQ(s.photoWall.axis, QPointF(960, 540));
    EXPECT_EQ(s.photoWall.yawDeg, -18);
    // Two passes land close to the target, without a convergence test.
    EXPECT_NEAR(projectedBounds(s.cardRect, s.photoWall, 0, 1920, 1080).height(), 950.4, 0.5);

    // Portrait: a pitch, sized by width.
    PaneLayout tall = singlePageLayout(0.75);
    const StageLayout p = stageLayout(tall, false, 1080, 1920, 1);
    EXPECT_FALSE(p.photoWall.verticalAxis);
    EXPECT_EQ(p.photoWall.pitchDeg, -18);
    EXPECT_NEAR(projectedBounds(p.cardRect, p.photoWall, 0, 1080, 1920).width(), 0.8 * 1080, 2);
}

TEST(StageLayoutSolver, NotePageAspectThatIsNotPositiveCountsAsAbsent)
{
    const StageLayout absent = stageLayout(singlePageLayout(std::nullopt), false, 1920, 1080, 1);
    for (const double bad : { 0.0, -2.0, std::nan(""), double(INFINITY) }) {
        SCOPED_TRACE(bad);
        const StageLayout s = stageLayout(singlePageLayout(bad), false, 1920, 1080, 1);
        EXPECT_EQ(s, absent);
        EXPECT_GT(s.cardRect.width(), 0);
        EXPECT_GT(s.cardRect.height(), 0);
    }
    // The portrait stack fits the sheet to it, so the same mending applies there.
    PaneLayout l = pair({ 0, 0, 1080, 1200 }, { 0, 1224, 1080, 696 }, { 140, 1232, 800, 680 });
    const StageLayout reference = stageLayout(l, true, 1080, 1920, 1);
    l.notePageAspect = -1;
    EXPECT_EQ(stageLayout(l, true, 1080, 1920, 1), reference);
}

TEST(StageLayoutSolver, NotesOnlyPairHingesOnTheInnerEdges)
{
    PaneLayout l = pair({ 0, 0, 1248, 1080 }, { 1272, 0, 648, 1080 }, { 100, 80, 600, 800 });
    l.notesOnly = true;
    const StageLayout s = stageLayout(l, true, 1920, 1080, 0.5);
    EXPECT_TRUE(sameRect(s.cardRect, l.pageRect));
    EXPECT_TRUE(sameRect(s.photoRect, l.pageRect));
    EXPECT_TRUE(sameRect(s.sheetRect, l.notePane));
    EXPECT_EQ(s.photoWall.axis, QPointF(700, 480));
    EXPECT_EQ(s.photoWall.yawDeg, -9);
    EXPECT_EQ(s.notesWall.axis, QPointF(1272, 540));
    EXPECT_EQ(s.notesWall.yawDeg, 9);

    const StageLayout p = stageLayout(l, true, 1080, 1920, 1);
    EXPECT_EQ(p.photoWall.axis, QPointF(400, 880));
    EXPECT_EQ(p.photoWall.pitchDeg, 18);
    EXPECT_EQ(p.notesWall.axis, QPointF(1596, 0));
    EXPECT_EQ(p.notesWall.pitchDeg, -18);
}

TEST(StageLayoutSolver, PortraitStackWithAndWithoutNoteInk)
{
    const double W = 1080, H = 1920;
    const PaneLayout l = pair({ 0, 0, 1080, 1200 }, { 0, 1224, 1080, 696 }, { 140, 1232, 800, 680 });

    // Without note ink the card has the scaled reference card's aspect and fills it; the sheet
    // is a zero-height band 40 points below it.
    const StageLayout bare = stageLayout(l, false, W, H, 1);
    const PortraitFit fit = portraitFit(false, std::nullopt, W, H, bare.photoRect);
    const QRectF card0(60, 220, 960, 1360);
    const QRectF card1 = card0.adjusted(960 * (1 - fit.scale) / 2, 1360 * (1 - fit.scale) / 2,
        -960 * (1 - fit.scale) / 2, -1360 * (1 - fit.scale) / 2);
    expectRect(bare.cardRect, card1, 1e-6);
    EXPECT_NEAR(bare.photoRect.width() / bare.photoRect.height(), 960.0 / 1360, 1e-12);
    EXPECT_EQ(bare.sheetRect.height(), 0);
    EXPECT_NEAR(bare.sheetRect.y(), card1.bottom() + 40, 1e-9);
    EXPECT_FALSE(bare.photoWall.verticalAxis);
    EXPECT_EQ(bare.photoWall.pitchDeg, fit.angle);
    EXPECT_EQ(bare.notesWall.pitchDeg, -fit.angle);
    EXPECT_EQ(bare.photoWall.axis, QPointF(bare.cardRect.center().x(), bare.cardRect.bottom()));

    // With note ink the card takes the top 52 % of its scaled reference card.
    const StageLayout inked = stageLayout(l, true, W, H, 1);
    const PortraitFit inkFit = portraitFit(true, std::nullopt, W, H, inked.photoRect);
    EXPECT_NEAR(inked.cardRect.height(), 0.52 * 1360 * inkFit.scale, 1e-6);
    EXPECT_NEAR(inked.sheetRect.top(), inked.cardRect.bottom() + 40, 1e-9);
    EXPECT_GT(inked.sheetRect.height(), 0);
    EXPECT_EQ(inked.notesWall.axis, QPointF(inked.sheetRect.center().x(), inked.sheetRect.top()));
}

TEST(StageLayoutSolver, PortraitFitTakesTheLargestAngleThatKeepsTheCardLarge)
{
    const double W = 1080, H = 1920;
    const QRectF safe(68, 228, 944, 1344);
    const QRectF photo = aspectFit(960.0 / (0.52 * 1360), QRectF(0, 0, 1080, 1200));
    // The posed corners at (A, s), worked out from the projection formulas.
    const auto inside = [&](double A, double s) {
        const QRectF card1(540 - 480 * s, 900 - 680 * s, 960 * s, 1360 * s);
        const double aF = photo.width() / photo.height();
        const double hc = std::min(0.52 * card1.height(), card1.width() / aF);
        const QRectF K(540 - aF * hc / 2, card1.top(), aF * hc, hc);
        const double top = K.bottom() + 40;
        const QRectF S(card1.left(), top, card1.width(), std::max(0.0, card1.bottom() - top));
        const double a = A * std::numbers::pi / 180;
        const auto land = [&](double x, double y, double hinge, double sign, double d) {
            const double dy = y - hinge;
            const double yp = hinge + dy * std::cos(sign * a) + d * std::sin(sign * a);
            const double zp = d * std::cos(sign * a) - dy * std::sin(sign * a);
            const double w = std::max(0.25, 1 - zp / 1600);
            const QPointF p(540 + (x - 540) / w, 960 + (yp - 960) / w);
            return p.x() >= safe.left() && p.x() < safe.right() && p.y() >= safe.top()
                && p.y() < safe.bottom();
        };
        for (const double x : { K.left(), K.right() })
            for (const double y : { K.top(), K.bottom() })
                if (!land(x, y, K.bottom(), 1, 0))
                    return false;
        for (const double x : { S.left(), S.right() })
            for (const double y : { S.top(), S.bottom() })
                if (!land(x, y, S.top(), -1, 60))
                    return false;
        return true;
    };
    const PortraitFit fit = portraitFit(true, std::nullopt, W, H, photo);
    EXPECT_GE(fit.scale, 0.84);
    EXPECT_TRUE(inside(fit.angle, fit.scale));
    EXPECT_FALSE(inside(fit.angle, fit.scale + 1e-5)); // the bisection's edge
    // Every larger angle fails to reach 0.84.
    for (double A = fit.angle + 1.5; A <= 18; A += 1.5)
        EXPECT_FALSE(inside(A, 0.84)) << A;

    // A canvas on which even half the card never fits at any angle keeps the reference card.
    EXPECT_EQ(portraitFit(true, std::nullopt, 10, 5000, photo), (PortraitFit { 6, 1 }));
}

TEST(StageLayoutSolver, NotesHiddenBlend)
{
    PaneLayout l = pair({ 0, 0, 1248, 1080 }, { 1272, 0, 648, 1080 }, { 1296, 108, 600, 800 });
    l.photoRect = QRectF(24, 72, 1200, 900);

    PaneLayout hidden = l;
    hidden.photoPane = QRectF(0, 0, 0, 0);
    hidden.pageRect = *l.photoRect;
    hidden.notePageAspect = 1200.0 / 900;
    hidden.notesOnly = true;
    hidden.notesHiddenProgress = 0;
    const StageLayout Lh = stageLayout(hidden, false, 1920, 1080, 1);
    PaneLayout shown = l;
    const StageLayout Ls = stageLayout(shown, true, 1920, 1080, 1);

    l.notesHiddenProgress = 1;
    EXPECT_EQ(stageLayout(l, true, 1920, 1080, 1), Lh);

    l.notesHiddenProgress = 0.5;
    const StageLayout half = stageLayout(l, true, 1920, 1080, 1);
    expectRect(half.cardRect, interpolated(Ls.cardRect, Lh.cardRect, 0.5));
    EXPECT_DOUBLE_EQ(half.cardScale, (Ls.cardScale + Lh.cardScale) / 2);
    EXPECT_TRUE(sameRect(half.photoRect, *l.photoRect));
    EXPECT_TRUE(sameRect(half.sheetRect, Ls.sheetRect));
    EXPECT_EQ(half.notesWall, Ls.notesWall);
    EXPECT_DOUBLE_EQ(half.photoWall.yawDeg, 0.5 * (Ls.photoWall.yawDeg + Lh.photoWall.yawDeg));
    EXPECT_EQ(half.photoWall.axis, (Ls.photoWall.axis + Lh.photoWall.axis) / 2);

    // Without a photo rect the photo pane stands in; a NaN progress counts as none.
    l.photoRect.reset();
    EXPECT_TRUE(sameRect(stageLayout(l, true, 1920, 1080, 1).photoRect, l.photoPane));
    PaneLayout none = l;
    none.notesHiddenProgress = 0;
    l.notesHiddenProgress = std::nan("");
    EXPECT_EQ(stageLayout(l, true, 1920, 1080, 1), stageLayout(none, true, 1920, 1080, 1));
}
