// Selfie spots for every placement: sizes, anchoring on the posed cards, the screen clamp, the
// floor spot and the side-panel camera boxes.

#include "render/stage/geometry/SelfieSpots.h"

#include <gtest/gtest.h>

using namespace glyphory;
using namespace glyphory::stage;

namespace {

SelfieSpotQuery landscapeQuery()
{
    SelfieSpotQuery q;
    q.noteInk = true;
    q.shape = SelfieShape::square;
    q.width = 1920;
    q.height = 1080;
    q.photoPane = QRectF(0, 0, 1232.4, 1080);
    q.pageRect = QRectF(1272, 100, 600, 800);
    return q;
}

const SelfiePlacement wallGroup[] = { SelfiePlacement::edgeTopLeft, SelfiePlacement::edgeBottomLeft,
    SelfiePlacement::edgeTopRight, SelfiePlacement::edgeBottomRight, SelfiePlacement::midLeft,
    SelfiePlacement::midRight, SelfiePlacement::seamTop, SelfiePlacement::seamBottom };

} // namespace

TEST(SelfieSpots, WallSpotSizes)
{
    SelfieSpotQuery q = landscapeQuery();
    const SelfieSpots medium = selfieSpots(q);
    EXPECT_EQ(medium.count(), 11u);
    for (const SelfiePlacement p : wallGroup) {
        EXPECT_NEAR(medium[p]->width(), 307.2, 1e-9);
        EXPECT_NEAR(medium[p]->height(), 307.2, 1e-9);
    }
    q.size = SelfieSize::large;
    EXPECT_NEAR(selfieSpots(q)[SelfiePlacement::midLeft]->width(), 414.72, 1e-9);

    SelfieSpotQuery tall = landscapeQuery();
    tall.width = 1080;
    tall.height = 1920;
    tall.photoPane = QRectF(0, 0, 1080, 1232.4);
    tall.pageRect = QRectF(140, 1280, 800, 600);
    tall.size = SelfieSize::small;
    tall.shape = SelfieShape::wide;
    const QRectF spot = *selfieSpots(tall)[SelfiePlacement::edgeTopLeft];
    EXPECT_NEAR(spot.width(), 226.8, 1e-9);
    EXPECT_NEAR(spot.height(), 127.575, 1e-9);

    // Without a usable aspect only the side panels remain.
    q.shape.reset();
    q.fallbackAspect = 0;
    const SelfieSpots none = selfieSpots(q);
    EXPECT_EQ(none.count(), 2u);
    EXPECT_TRUE(none[SelfiePlacement::sidePanel] && none[SelfiePlacement::sidePanelFull]);
}

TEST(SelfieSpots, AnchorsOnThePosedCards)
{
    const double W = 1920, H = 1080;
    StageLayout L;
    L.cardRect = QRectF(400, 300, 400, 450);
    L.photoWall.axis = QPointF(800, 525);
    L.photoWall.yawDeg = -18;
    L.sheetRect = QRectF(900, 300, 300, 400);
    L.notesWall.axis = QPointF(900, 500);
    L.notesWall.yawDeg = 18;
    const QRectF Pp = projectedBounds(L.cardRect, L.photoWall, 0, W, H);
    const QRectF Pn = projectedBounds(L.sheetRect, L.notesWall, 60, W, H);
    const double w = 0.16 * W * 0.75, h = w; // small, square

    const auto spot = [&](const StageLayout& l, SelfiePlacement p, bool portrait = false) {
        return *wallSelfieRect(1, l, portrait, p, W, H, 1, 0.75);
    };
    // The right corners hang on the notes card when it lies right of the photo card.
    EXPECT_NEAR(spot(L, SelfiePlacement::edgeTopRight).x(), Pn.right() - 0.35 * w, 1e-9);
    EXPECT_NEAR(spot(L, SelfiePlacement::edgeTopRight).y(), Pn.top() - 0.65 * h, 1e-9);
    EXPECT_NEAR(spot(L, SelfiePlacement::edgeBottomRight).y(), Pn.bottom() - 0.35 * h, 1e-9);
    EXPECT_NEAR(spot(L, SelfiePlacement::edgeTopLeft).x(), Pp.left() - 0.65 * w, 1e-9);
    EXPECT_NEAR(spot(L, SelfiePlacement::midRight).x(), Pp.right() - 0.35 * w, 1e-9);
    EXPECT_NEAR(spot(L, SelfiePlacement::midRight).y(), Pp.center().y() - h / 2, 1e-9);
    // In portrait they always hang on the photo card.
    EXPECT_NEAR(
        spot(L, SelfiePlacement::edgeTopRight, true).x(), Pp.right() - 0.35 * (0.28 * W * 0.75), 1e-9);
    // The seams sit in the gap between the cards, straddling the card's edge.
    EXPECT_NEAR(spot(L, SelfiePlacement::seamTop).center().x(), (Pp.right() + Pn.left()) / 2, 1e-9);
    EXPECT_NEAR(spot(L, SelfiePlacement::seamBottom).center().y(), Pp.bottom(), 1e-9);

    // With an empty notes card the seams sit on the photo card's right edge, and the right
    // corners on the photo card.
    StageLayout alone = L;
    alone.sheetRect = QRectF(0, 0, 0, 0);
    EXPECT_NEAR(spot(alone, SelfiePlacement::seamTop).center().x(), Pp.right(), 1e-9);
    EXPECT_NEAR(spot(alone, SelfiePlacement::edgeTopRight).x(), Pp.right() - 0.35 * w, 1e-9);

    // Pulled back 48 points from the screen edges; too wide for the screen, the far edge wins.
    StageLayout corner = L;
    corner.cardRect = QRectF(0, 0, 300, 200);
    corner.photoWall = WallPlacement {};
    const QRectF pulled = spot(corner, SelfiePlacement::edgeTopLeft);
    EXPECT_EQ(pulled.topLeft(), QPointF(48, 48));
    const QRectF huge = *wallSelfieRect(1, L, false, SelfiePlacement::midLeft, W, H, 1, 20);
    EXPECT_NEAR(huge.x(), W - 48 - huge.width(), 1e-9);

    EXPECT_FALSE(wallSelfieRect(1, L, false, SelfiePlacement::floor, W, H, 1, 1));
    EXPECT_FALSE(wallSelfieRect(1, L, false, SelfiePlacement::sidePanel, W, H, 1, 1));
    EXPECT_FALSE(wallSelfieRect(0, L, false, SelfiePlacement::midLeft, W, H, 1, 1));
    EXPECT_FALSE(wallSelfieRect(std::nullopt, L, false, SelfiePlacement::midLeft, W, H, 1, 1));
}

TEST(SelfieSpots, FloorSpotIsCentredBelowTheCards)
{
    SelfieSpotQuery q = landscapeQuery();
    q.shape = SelfieShape::rounded;
    // With a photo rect the clearance is skipped: the top edge is the default one.
    q.photoRect = QRectF(24, 72, 1184, 888);
    const double W = 1920, H = 1080, a = 4.0 / 3.0;
    const double w0 = std::min(0.3 * H * a, 0.24 * W);
    const double B = w0 * 0.848048096156426 / (1600 * a) + 1;
    const double w = std::max(w0, w0 / B), h = w / a;
    const double F = 1 - h * 0.848048096156426 / 1600;
    const double y0 = (H / 2 - 24) * F + H / 2 - h * 0.5299192642332049;
    const QRectF floor = *selfieSpots(q)[SelfiePlacement::floor];
    EXPECT_NEAR(floor.center().x(), W / 2, 1e-9);
    EXPECT_NEAR(floor.y(), y0, 1e-9);
    EXPECT_NEAR(floor.width(), w, 1e-9);

    // Beside the notes it clears the posed cards' bottom edges, or keeps the default when
    // clearing would push it off the floor.
    q.photoRect.reset();
    const QRectF cleared = *selfieSpots(q)[SelfiePlacement::floor];
    EXPECT_NEAR(cleared.center().x(), W / 2, 1e-9);
    EXPECT_GE(cleared.y(), y0);
}

TEST(SelfieSpots, SidePanelsCoverThePanel)
{
    SelfieSpotQuery q = landscapeQuery();
    q.projected = true;
    const SelfieSpots spots = selfieSpots(q);
    const double x = 96 + 0.62 * 1680 + 48, w = 0.38 * 1680;
    const QRectF full = *spots[SelfiePlacement::sidePanelFull];
    const QRectF box = *spots[SelfiePlacement::sidePanel];
    for (const auto& [actual, expected] :
        { std::pair { full, QRectF(x, 96, w, 888) }, std::pair { box, QRectF(x, 96, w, w * 9 / 16) } }) {
        EXPECT_NEAR(actual.x(), expected.x(), 1e-3);
        EXPECT_NEAR(actual.y(), expected.y(), 1e-3);
        EXPECT_NEAR(actual.width(), expected.width(), 1e-3);
        EXPECT_NEAR(actual.height(), expected.height(), 1e-3);
    }
    // Unprojected they are the camera rects whose posed pictures cover those boxes.
    q.projected = false;
    const QRectF raw = *selfieSpots(q)[SelfiePlacement::sidePanel];
    EXPECT_FALSE(std::abs(raw.width() - w) < 1e-3 && std::abs(raw.height() - w * 9 / 16) < 1e-3);
}
