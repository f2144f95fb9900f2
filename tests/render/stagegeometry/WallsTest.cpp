// The wall placement's areas and fits, the card layout for a content rect, and the sheet wall.

#include "render/stage/geometry/StageLayoutSolver.h"
#include "render/stage/geometry/StageWalls.h"

#include <gtest/gtest.h>

using namespace glyphory;
using namespace glyphory::stage;

namespace {

void expectRect(const QRectF& actual, const QRectF& expected, double tolerance = 1e-6)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.width(), expected.width(), tolerance);
    EXPECT_NEAR(actual.height(), expected.height(), tolerance);
}

// A solver layout with the walls of a style written in, as the stage pose hands it over.
StageLayout solved(double W, double H, double photoYaw, double notesYaw)
{
    PaneLayout l;
    if (W >= H) {
        l.photoPane = QRectF(0, 0, 0.65 * W, H);
        l.notePane = QRectF(0.65 * W + 24, 0, 0.35 * W - 24, H);
    } else {
        l.photoPane = QRectF(0, 0, W, 0.65 * H);
        l.notePane = QRectF(0, 0.65 * H + 24, W, 0.35 * H - 24);
    }
    l.photoRect = aspectFit(4.0 / 3.0, l.photoPane);
    l.pageRect = aspectFit(0.75, l.notePane);
    StageLayout s = stageLayout(l, true, W, H, 1);
    s.photoWall.yawDeg = photoYaw;
    s.photoWall.pitchDeg = 0;
    s.notesWall.yawDeg = notesYaw;
    s.notesWall.pitchDeg = 0;
    return s;
}

const QRectF page(0, 0, 600, 800);

} // namespace

TEST(PlaceWalls, AreasOfTheWorkedCanvases)
{
    const double F = 1920 - 240;
    // Unturned walls: the card and the sheet are plain aspect fits into their areas.
    const StageLayout flat = solved(1920, 1080, 0, 0);
    const StageLayout m0 = placeWalls(flat, true, false, page, 1920, 1080, 0, 0, 0.38);
    expectRect(*m0.mediaSlot, { 96, 96, 0.62 * F, 888 });
    expectRect(m0.sheetRect, aspectFit(0.75, QRectF(96 + 0.62 * F + 48, 96, 0.38 * F, 888)));
    EXPECT_NEAR(m0.sheetScale, m0.sheetRect.height() / 800, 1e-12);
    expectRect(m0.cardRect, aspectFit(flat.cardRect.width() / flat.cardRect.height(), *m0.mediaSlot));
    // The card aspect that fills the area is the area's own when nothing turns.
    EXPECT_NEAR(m0.capAspect, 0.62 * F / 888, 1e-5);

    const StageLayout m1 = placeWalls(flat, true, false, page, 1920, 1080, 0, 1, 0.38);
    expectRect(*m1.mediaSlot, { 96, 96, F + 48, 888 });
    EXPECT_TRUE(
        sameRect(*placeWalls(flat, true, false, page, 1920, 1080, 0, 7, 0.38).mediaSlot, *m1.mediaSlot));

    const StageLayout tall = solved(1080, 1920, 0, 0);
    const StageLayout p0 = placeWalls(tall, true, false, page, 1080, 1920, 0, 0, 0.38);
    expectRect(*p0.mediaSlot, { 96, 96, 888, 1160 });
    expectRect(p0.sheetRect, aspectFit(0.75, QRectF(96, 1304, 888, 520)));

    // A canvas too narrow for the margins counts its stage width as 1.
    const StageLayout tiny = placeWalls(solved(240, 200, 0, 0), true, false, page, 240, 200, 0, 0, 0.38);
    EXPECT_NEAR(tiny.mediaSlot->width(), 0.62, 1e-12);
    EXPECT_GE(tiny.mediaSlot->height(), 0);
}

TEST(PlaceWalls, TurnedCardFillsTheAreaWhenPosed)
{
    const StageLayout book = solved(1920, 1080, -14, 18);
    const StageLayout placed = placeWalls(book, true, false, page, 1920, 1080, 0, 0, 0.38);
    const QRectF A = *placed.mediaSlot;
    const QRectF P = projectedBounds(placed.cardRect, placed.photoWall, 0, 1920, 1080);
    EXPECT_TRUE(std::abs(P.width() - A.width()) < 1e-3 || std::abs(P.height() - A.height()) < 1e-3);
    EXPECT_NEAR(P.center().x(), A.center().x(), 1e-3);
    EXPECT_NEAR(P.center().y(), A.center().y(), 1e-3);
    EXPECT_EQ(placed.photoWall.axis, QPointF(placed.cardRect.right(), placed.cardRect.center().y()));
    EXPECT_EQ(placed.photoWall.yawDeg, -14);
    EXPECT_EQ(placed.notesWall.axis, QPointF(placed.sheetRect.left(), placed.sheetRect.center().y()));

    // A card of the cap aspect, fitted the same way, fills the area in both directions.
    const QRectF probe = aspectFit(placed.capAspect, A);
    const QRectF fitted = wallFit(placed.photoWall, Hinge::card, 0, A, probe, FitMode::uniform, 1920, 1080);
    WallPlacement hung = placed.photoWall;
    hung.axis = hingePoint(fitted, Hinge::card, true);
    const QRectF Q = projectedBounds(fitted, hung, 0, 1920, 1080);
    EXPECT_NEAR(Q.width(), A.width(), 0.01);
    EXPECT_NEAR(Q.height(), A.height(), 0.01);
}

TEST(PlaceWalls, SidePanelCameraAndHiddenNotes)
{
    const StageLayout book = solved(1920, 1080, -14, 18);
    const double panelX = 96 + 0.62 * 1680 + 48, panelW = 0.38 * 1680;

    // The 16:9 camera box across the top of the panel, projected exactly onto it.
    const StageLayout half = placeWalls(book, true, true, page, 1920, 1080, 0, 0.7, 0.38);
    const QRectF box(panelX, 96, panelW, panelW * 9 / 16);
    expectRect(projectedBounds(*half.webcamRect, *half.webcamWall, sheetDepth, 1920, 1080), box, 1e-3);
    EXPECT_EQ(half.webcamWall->yawDeg, 18);
    EXPECT_TRUE(sameRect(*half.mediaSlot, QRectF(96, 96, 0.62 * 1680, 888))); // no expansion beside a panel
    const QRectF S0(panelX, 96 + box.height() + 24, panelW, 888 - box.height() - 24);
    expectRect(projectedBounds(half.sheetRect, half.notesWall, 0, 1920, 1080), S0, 1e-3);

    // Full amount: the camera takes the whole panel height and the sheet area collapses.
    const StageLayout full = placeWalls(book, true, true, page, 1920, 1080, 1, 0, 0.38);
    expectRect(projectedBounds(*full.webcamRect, *full.webcamWall, sheetDepth, 1920, 1080),
        { panelX, 96, panelW, 888 }, 1e-3);
    EXPECT_LE(full.sheetRect.height(), 1 + 1e-9);

    // Notes not shown: no sheet.
    const StageLayout none = placeWalls(book, false, false, page, 1920, 1080, 0, 0, 0.38);
    EXPECT_TRUE(sameRect(none.sheetRect, QRectF(0, 0, 0, 0)));
    EXPECT_EQ(none.sheetScale, 0);
    EXPECT_EQ(none.notesWall, book.notesWall);
    EXPECT_FALSE(none.webcamRect);
}

TEST(CardLayout, ContentRectViewportAndShift)
{
    const double W = 1920, H = 1080;
    const StageLayout placed = placeWalls(solved(W, H, -14, 18), true, false, page, W, H, 0, 0, 0.38);
    const QRectF slot = *placed.mediaSlot;

    // A 4:3 picture: a 4:3 card, its posed right edge on the slot's right edge.
    const QRectF content(0, 0, 1200, 900);
    const StageLayout c = cardLayout(placed, std::nullopt, true, false, content, 0, 0, W, H);
    EXPECT_NEAR(c.cardRect.width() / c.cardRect.height(), 4.0 / 3.0, 1e-9);
    EXPECT_NEAR(projectedBounds(c.cardRect, c.photoWall, 0, W, H).right(), slot.right(), 1e-3);
    EXPECT_TRUE(sameRect(c.photoRect, content));
    EXPECT_NEAR(c.cardScale, c.cardRect.width() / 1200, 1e-12);
    EXPECT_TRUE(sameRect(c.sheetRect, placed.sheetRect));

    // A shift slides the card along its wall: the hinge stays.
    const StageLayout shifted = cardLayout(placed, std::nullopt, true, false, content, 300, 0, W, H);
    EXPECT_NEAR(shifted.cardRect.x(), c.cardRect.x() + 300, 1e-9);
    EXPECT_EQ(shifted.photoWall.axis, c.photoWall.axis);

    // A content rect of width 1 or less falls back to the layout's photo rect.
    const StageLayout fallback
        = cardLayout(placed, std::nullopt, true, false, QRectF(5, 5, 1, 400), 0, 0, W, H);
    EXPECT_TRUE(sameRect(fallback.photoRect, placed.photoRect));

    // A viewport at zoom 1 never widens the card; zoomed in, a portrait picture's card widens
    // towards the aspect that fills the card area and shows the window around the viewport's
    // centre.
    const QRectF upright(0, 0, 900, 1200);
    PhotoViewport vp { 1, QPointF(450, 600), upright, QPointF(450, 600) };
    const StageLayout z1 = cardLayout(placed, vp, true, false, upright, 0, 0, W, H);
    EXPECT_NEAR(z1.cardRect.width() / z1.cardRect.height(), 0.75, 1e-9);
    vp.zoom = 3;
    const StageLayout z3 = cardLayout(placed, vp, true, false, upright, 0, 0, W, H);
    const double aspect3 = z3.cardRect.width() / z3.cardRect.height();
    EXPECT_GT(placed.capAspect, 0.76);
    EXPECT_GT(aspect3, 0.76);
    EXPECT_LE(aspect3, placed.capAspect + 1e-9);
    EXPECT_NEAR(z3.photoRect.width() / z3.photoRect.height(), aspect3, 1e-9);
    EXPECT_NEAR(z3.photoRect.center().x(), 450, 1e-9);
    EXPECT_NEAR(z3.photoRect.height(), 1200, 1e-9); // a third of the picture's height, zoomed 3 times
    // Fully expanded, the card keeps the picture's aspect.
    const StageLayout expanded = cardLayout(placed, vp, true, false, upright, 0, 1, W, H);
    EXPECT_NEAR(expanded.cardRect.width() / expanded.cardRect.height(), 0.75, 1e-9);
    // Not applied, the viewport is ignored.
    EXPECT_EQ(cardLayout(placed, vp, false, false, content, 0, 0, W, H), c);

    // Without a media slot the card is only re-sized in place and the hinge is kept.
    StageLayout noSlot = placed;
    noSlot.mediaSlot.reset();
    const StageLayout ns = cardLayout(noSlot, std::nullopt, true, false, content, 40, 0, W, H);
    EXPECT_EQ(ns.photoWall.axis, placed.photoWall.axis);
    EXPECT_NEAR(ns.cardRect.center().x(), placed.cardRect.center().x() + 40, 1e-9);
}

TEST(SheetWall, StandsBesideThePosedCard)
{
    const double W = 1920, H = 1080;
    const StageLayout solver = solved(W, H, -14, 18);
    const StageLayout placed = placeWalls(solver, true, false, page, W, H, 0, 0, 0.38);
    const StageLayout card
        = cardLayout(placed, std::nullopt, true, false, QRectF(0, 0, 1200, 900), 0, 0, W, H);
    const WallPlacement wall = sheetWall(card, solver, W, H, 0.38);
    const QRectF P1 = projectedBounds(card.cardRect, card.photoWall, 0, W, H);
    expectRect(projectedBounds(wall.rect, wall, 0, W, H),
        { P1.right() + 48, P1.top(), 1680 * 0.38, P1.height() }, 1e-3);
    EXPECT_EQ(wall.yawDeg, 18);
    EXPECT_EQ(wall.axis, QPointF(wall.rect.left(), wall.rect.center().y()));
}
