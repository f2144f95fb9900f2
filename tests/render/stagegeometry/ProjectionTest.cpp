// The projection of points posed on a wall, checked against hand-computed numbers and against
// the layer tree's own arithmetic (a posed layer's 4x4 transforms under the rig's perspective),
// and the layer pose helpers that turn walls into layer properties.

#include "render/stage/geometry/LayerPose.h"
#include "render/stage/geometry/StageWalls.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace glyphory;
using namespace glyphory::stage;

namespace {

WallPlacement wall(QPointF axis, bool vertical, double yaw, double pitch, double z = 0)
{
    WallPlacement w;
    w.axis = axis;
    w.verticalAxis = vertical;
    w.yawDeg = yaw;
    w.pitchDeg = pitch;
    w.z = z;
    return w;
}

// Where the layer tree draws a corner of `frame` posed with placeLayer on `w`, lifted d along
// the wall's normal, in a group at depth w.z, under the containers' perspective about the
// canvas centre: the same chain of 4x4 transforms the rig multiplies.
QPointF throughLayerTree(
    const WallPlacement& w, const QRectF& frame, QPointF corner, double d, double W, double H)
{
    PosedLayer layer;
    placeLayer(layer, w, frame);
    const double lx = corner.x() - frame.x() - layer.anchorPoint.x() * frame.width();
    const double ly = corner.y() - frame.y() - layer.anchorPoint.y() * frame.height();
    const Mat4 chain = wallTransform(w.yawDeg, w.pitchDeg, d)
        * Mat4::translation(layer.position.x(), layer.position.y(), 0) * Mat4::translation(0, 0, w.z)
        * Mat4::translation(-W / 2, -H / 2, 0) * Mat4::perspective(eyeDistance)
        * Mat4::translation(W / 2, H / 2, 0);
    const Vec4 p = chain.apply({ lx, ly, 0, 1 });
    return { p.x / p.w, p.y / p.w };
}

void expectNear(QPointF a, QPointF b, double tolerance = 1e-9)
{
    EXPECT_NEAR(a.x(), b.x(), tolerance);
    EXPECT_NEAR(a.y(), b.y(), tolerance);
}

} // namespace

TEST(StageProjection, MatchesHandComputedPoints)
{
    // Yaw 30 about x = 400, the point (1000, 300) 50 points in front of a wall lifted 100, on a
    // 1600 x 1600 canvas: x' = 400 + 600 cos 30 + 50 sin 30 = 944.6152, z' = 600 sin 30 +
    // 50 cos 30 = 343.3013, w = 1 - 443.3013 / 1600 = 0.7229367.
    const WallProjection yaw(wall({ 400, 0 }, true, 30, 0, 100), 1600, 1600);
    expectNear(yaw.point(1000, 300, 50), { 1000.0385940346912, 108.3765207117757 });

    // Pitch -20 about y = 1200 on 1920 x 1080, zoom 1.5: y' = 1200 - 300 cos 20 = 918.0922,
    // z' = -300 sin 20 = -102.6060, so w = 1.0641288 brings the point closer to the centre.
    const WallProjection pitch(wall({ 0, 1200 }, false, 0, -20), 1920, 1080, 1.5);
    expectNear(pitch.point(200, 900, 0), { -111.29891116124918, 1072.9602327949517 });

    // A quarter turn puts the point edge-on at the hinge, 100 points nearer the eye.
    const WallProjection edgeOn(wall({ 500, 500 }, true, 90, 0), 1000, 1000);
    const TurnedPoint t = edgeOn.turned(600, 500, 0);
    EXPECT_NEAR(t.x, 500, 1e-9);
    EXPECT_NEAR(t.z, 100, 1e-9);

    // Only one turn applies: a yaw hides the pitch.
    const WallProjection both(wall({ 300, 200 }, true, 20, 30), 1920, 1080);
    const WallProjection yawOnly(wall({ 300, 200 }, true, 20, 0), 1920, 1080);
    expectNear(both.point(700, 900, 60), yawOnly.point(700, 900, 60), 0);

    // Behind the eye the depth factor stops at 0.25 instead of flipping the point.
    const WallProjection near(wall({ 0, 0 }, true, 0, 0, 3000), 1000, 1000);
    expectNear(near.point(600, 500, 0), { 900, 500 });
}

TEST(StageProjection, CornersLandWhereTheLayerTreeDrawsThem)
{
    const double W = 1920, H = 1080;
    const QRectF frame(300, 180, 640, 480);
    struct Case {
        const char* name;
        WallPlacement wall;
        double depth;
    };
    const Case cases[] = {
        { "card on its right hinge, yaw", wall({ 940, 420 }, true, -14, 0), 0 },
        { "sheet on its left hinge, yaw, lifted", wall({ 300, 420 }, true, 34, 0, -260), 60 },
        { "card on its bottom hinge, pitch", wall({ 620, 660 }, false, 0, 16.5), 0 },
        { "sheet on its top hinge, pitch", wall({ 620, 180 }, false, 0, -12, 80), 60 },
        { "unturned wall pushed back", wall({ 940, 420 }, true, 0, 0, -300), 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Quad q = projectedQuad(frame, c.wall, c.depth, W, H);
        const QPointF corners[]
            = { frame.topLeft(), frame.topRight(), frame.bottomRight(), frame.bottomLeft() };
        for (int i = 0; i < 4; ++i)
            expectNear(q[i], throughLayerTree(c.wall, frame, corners[i], c.depth, W, H), 1e-6);
        const QRectF b = projectedBounds(frame, c.wall, c.depth, W, H);
        for (const QPointF& p : q)
            EXPECT_TRUE(p.x() >= b.left() - 1e-9 && p.x() <= b.right() + 1e-9 && p.y() >= b.top() - 1e-9
                && p.y() <= b.bottom() + 1e-9);
    }
}

TEST(StageProjection, AspectFitAndInterpolation)
{
    EXPECT_EQ(aspectFit(1, QRectF(0, 0, 200, 100)), QRectF(50, 0, 100, 100));
    EXPECT_EQ(aspectFit(4, QRectF(0, 0, 200, 100)), QRectF(0, 25, 200, 50));
    for (const double bad : { 0.0, -1.0, std::nan("") })
        EXPECT_TRUE(sameRect(aspectFit(bad, QRectF(1, 2, 3, 4)), QRectF(1, 2, 3, 4)));
    EXPECT_TRUE(sameRect(aspectFit(1, QRectF(1, 2, 0, 4)), QRectF(1, 2, 0, 4)));

    const QRectF a(0, 0, 100, 50), b(100, 100, 300, 150);
    EXPECT_EQ(interpolated(a, b, 0.5), QRectF(50, 50, 200, 100));
    EXPECT_EQ(interpolated(a, b, 2), QRectF(200, 200, 500, 250)); // not clamped

    // At t = 0 a wall keeps A's place but already takes B's turn, hinge kind and lift.
    WallPlacement A = wall({ 10, 20 }, true, -14, 0, 0);
    A.rect = a;
    WallPlacement B = wall({ 110, 220 }, false, 0, 12, 80);
    B.rect = b;
    const WallPlacement w0 = A.interpolated(B, 0);
    EXPECT_EQ(w0.axis, A.axis);
    EXPECT_TRUE(sameRect(w0.rect, a));
    EXPECT_FALSE(w0.verticalAxis);
    EXPECT_EQ(w0.pitchDeg, 12);
    EXPECT_EQ(w0.yawDeg, 0);
    EXPECT_EQ(w0.z, 80);
    EXPECT_EQ(A.interpolated(B, 0.5).axis, QPointF(60, 120));
}

TEST(LayerPose, WallTransformEntries)
{
    const Mat4 m = wallTransform(90, 0, 100);
    EXPECT_NEAR(m.m11, 0, 1e-12);
    EXPECT_DOUBLE_EQ(m.m13, 1);
    EXPECT_DOUBLE_EQ(m.m31, -1);
    EXPECT_NEAR(m.m33, 0, 1e-12);
    EXPECT_DOUBLE_EQ(m.m41, 100);
    EXPECT_NEAR(m.m43, 0, 1e-12);

    const double c = std::cos(30 * std::numbers::pi / 180), s = 0.5;
    const Mat4 p = wallTransform(0, 30, 10);
    EXPECT_NEAR(p.m22, c, 1e-12);
    EXPECT_NEAR(p.m23, -s, 1e-12);
    EXPECT_NEAR(p.m32, s, 1e-12);
    EXPECT_NEAR(p.m42, 10 * s, 1e-12);
    EXPECT_NEAR(p.m43, 10 * c, 1e-12);
    EXPECT_EQ(wallTransform(0, 0, 7), Mat4::translation(0, 0, 7));
    EXPECT_EQ(wallTransform(20, 30, 0), wallTransform(20, 0, 0)); // the yaw wins
}

TEST(LayerPose, PlaceLayerHingesTheFrameOnTheWall)
{
    PosedLayer layer;
    placeLayer(layer, wall({ 400, 0 }, true, -14, 0, 55), QRectF(100, 50, 300, 200));
    EXPECT_EQ(layer.bounds, QSizeF(300, 200));
    EXPECT_EQ(layer.anchorPoint, QPointF(1, 0.5));
    EXPECT_EQ(layer.position, QPointF(400, 150));
    EXPECT_EQ(layer.transform, wallTransform(-14, 0, 0)); // the wall's lift is the group's

    placeLayer(layer, wall({ 0, 50 }, false, 0, 10), QRectF(100, 50, 300, 200));
    EXPECT_EQ(layer.anchorPoint, QPointF(0.5, 0));
    EXPECT_EQ(layer.position, QPointF(250, 50));

    placeLayer(layer, wall({ 400, 0 }, true, -14, 0), QRectF(100, 50, 0, 200));
    EXPECT_EQ(layer.anchorPoint, QPointF(0.5, 0.5));
    EXPECT_EQ(layer.position, QPointF(400, 150));
}

TEST(LayerPose, DepthCompensationKeepsTheCentreOnScreen)
{
    const double W = 1920, H = 1080;
    const QPointF O(W / 2, H / 2);
    const WallPlacement w = wall({ 1100, 540 }, true, -16, 0);
    const QRectF frame(300, 200, 800, 600);
    PosedLayer layer;
    placeLayer(layer, w, frame);
    EXPECT_EQ(depthCompensation(layer, w, 0, O), QPointF(0, 0));

    // Pushed 80 points forward and moved by the offset, the layer's centre is where the
    // unpushed layer had it, through the layer tree's own transforms.
    const auto centreOnScreen = [&](const PosedLayer& l, double z) {
        const Mat4 chain = wallTransform(w.yawDeg, 0, z)
            * Mat4::translation(l.position.x(), l.position.y(), 0) * Mat4::translation(-O.x(), -O.y(), 0)
            * Mat4::perspective(eyeDistance) * Mat4::translation(O.x(), O.y(), 0);
        const double dx = l.bounds.width() * (0.5 - l.anchorPoint.x());
        const double dy = l.bounds.height() * (0.5 - l.anchorPoint.y());
        const Vec4 p = chain.apply({ dx, dy, 0, 1 });
        return QPointF(p.x / p.w, p.y / p.w);
    };
    PosedLayer moved = layer;
    moved.position += depthCompensation(layer, w, 80, O);
    expectNear(centreOnScreen(moved, 80), centreOnScreen(layer, 0), 1e-6);
    // Without the offset it would drift by far more than that.
    EXPECT_GT(std::abs(centreOnScreen(layer, 80).x() - centreOnScreen(layer, 0).x()), 20);
}

TEST(LayerPose, VisibleLayerBoundsAndInnerPixelRect)
{
    const double W = 1000, H = 800;
    PosedLayer a, b, hidden;
    a.bounds = QSizeF(100, 50);
    a.position = QPointF(110, 45); // frame (60, 20, 100, 50)
    b.bounds = QSizeF(40, 40);
    b.anchorPoint = QPointF(0, 0);
    b.position = QPointF(500, 600); // frame (500, 600, 40, 40)
    hidden.bounds = QSizeF(5000, 5000);
    hidden.hidden = true;
    const PosedLayer flat[] = { a, b, hidden };
    EXPECT_EQ(visibleLayerBounds(flat, W, H), QRectF(60, 20, 480, 620));
    EXPECT_FALSE(visibleLayerBounds(std::span<const PosedLayer>(), W, H));
    const PosedLayer onlyHidden[] = { hidden };
    EXPECT_FALSE(visibleLayerBounds(onlyHidden, W, H));

    // A posed, lifted layer covers what its projected corners cover.
    const WallPlacement w = wall({ 700, 400 }, true, -20, 0);
    const QRectF frame(300, 200, 400, 300);
    PosedLayer posed;
    placeLayer(posed, w, frame);
    posed.zPosition = 50;
    WallPlacement lifted = w;
    lifted.z = 50;
    const PosedLayer one[] = { posed };
    const QRectF box = *visibleLayerBounds(one, W, H);
    const QRectF expected = projectedBounds(frame, lifted, 0, W, H);
    EXPECT_NEAR(box.left(), expected.left(), 1e-9);
    EXPECT_NEAR(box.top(), expected.top(), 1e-9);
    EXPECT_NEAR(box.right(), expected.right(), 1e-9);
    EXPECT_NEAR(box.bottom(), expected.bottom(), 1e-9);

    EXPECT_EQ(innerPixelRect(QRectF(0.5, 0.5, 10, 10)), QRectF(1, 1, 9, 9));
    EXPECT_EQ(innerPixelRect(QRectF(0.2, 0.2, 0.5, 0.5)), QRectF(0, 0, 1, 1));
    const QRectF infinite(-INFINITY, 0, INFINITY, 5);
    EXPECT_TRUE(std::isinf(innerPixelRect(infinite).x()));
}

TEST(WallFit, UniformTouchesTheTargetAndPerAxisCoversIt)
{
    const double W = 1920, H = 1080;
    const QRectF target(96, 96, 1041.6, 888);
    const WallPlacement turned = wall({ 0, 0 }, true, -14, 0);
    const QRectF start = aspectFit(4.0 / 3.0, target);

    const QRectF uniform = wallFit(turned, Hinge::card, 0, target, start, FitMode::uniform, W, H);
    EXPECT_NEAR(uniform.width() / uniform.height(), 4.0 / 3.0, 1e-9);
    WallPlacement hung = turned;
    hung.axis = hingePoint(uniform, Hinge::card, true);
    const QRectF P = projectedBounds(uniform, hung, 0, W, H);
    const bool touchesWidth = std::abs(P.width() - target.width()) < 1e-3;
    const bool touchesHeight = std::abs(P.height() - target.height()) < 1e-3;
    EXPECT_TRUE(touchesWidth || touchesHeight);
    EXPECT_LE(P.width(), target.width() + 1e-3);
    EXPECT_LE(P.height(), target.height() + 1e-3);
    EXPECT_NEAR(P.center().x(), target.center().x(), 1e-3);
    EXPECT_NEAR(P.center().y(), target.center().y(), 1e-3);

    const WallPlacement sheet = wall({ 0, 0 }, true, 18, 0);
    const QRectF cover = wallFit(sheet, Hinge::sheet, 60, target, target, FitMode::perAxis, W, H);
    WallPlacement hungSheet = sheet;
    hungSheet.axis = hingePoint(cover, Hinge::sheet, true);
    const QRectF C = projectedBounds(cover, hungSheet, 60, W, H);
    EXPECT_NEAR(C.left(), target.left(), 1e-3);
    EXPECT_NEAR(C.top(), target.top(), 1e-3);
    EXPECT_NEAR(C.right(), target.right(), 1e-3);
    EXPECT_NEAR(C.bottom(), target.bottom(), 1e-3);
}
