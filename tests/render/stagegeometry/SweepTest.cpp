// Every style with every placement, on the canvases the renderer and the previews use and
// through the notes states, gives finite geometry inside sane bounds, and the per-frame
// geometry allocates nothing.

#include "render/scene/SceneSampling.h"
#include "render/stage/geometry/SelfieSpots.h"
#include "render/stage/geometry/StageFrameGeometry.h"
#include "render/stage/geometry/StageLayoutSolver.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace {
// Allocations counted on this thread while `counting` is set.
thread_local bool counting = false;
thread_local long allocations = 0;
} // namespace

// The count leaves the allocator alone: this program is linked with --wrap for the plain
// operator new and malloc, so the calls made from its own code (the geometry included) come
// here first and go on to the real allocator, and every library keeps pairing its own
// allocations and frees (a sanitizer's allocator too).
extern "C" {
void* __real__Znwm(std::size_t size);
void* __real_malloc(std::size_t size);
void* __wrap__Znwm(std::size_t size)
{
    if (counting)
        ++allocations;
    return __real__Znwm(size);
}
void* __wrap_malloc(std::size_t size)
{
    if (counting)
        ++allocations;
    return __real_malloc(size);
}
}

using namespace glyphory;
using namespace glyphory::stage;

namespace {

PaneLayout paneLayout(double W, double H, SelfiePlacement placement, double hidden, bool notesOnly)
{
    scene::LayoutInputs in;
    in.selfiePlacement = placement;
    in.orientation = H > W ? RenderOptions::Orientation::portrait : RenderOptions::Orientation::landscape;
    in.hasNoteStrokes = true;
    in.notesOnly = notesOnly;
    in.notePageAspect = 0.75;
    in.canvas = RenderCanvas { std::int64_t(W), std::int64_t(H), 30, 1 };
    scene::PaneSplit split = scene::splitPanes(in, 0, false);
    split.notesHidden = hidden;
    return scene::finishLayout(in, split, false, std::nullopt, QSizeF(4, 3));
}

bool finiteRect(const QRectF& r)
{
    return std::isfinite(r.x()) && std::isfinite(r.y()) && std::isfinite(r.width())
        && std::isfinite(r.height()) && r.width() >= 0 && r.height() >= 0;
}

// On screen within a canvas and a half around the canvas: nothing flies off or folds over.
bool sane(const Quad& q, double W, double H)
{
    for (const QPointF& p : q)
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || p.x() < -0.5 * W || p.x() > 1.5 * W
            || p.y() < -0.5 * H || p.y() > 1.5 * H)
            return false;
    return true;
}

void checkLayout(const StageLayout& L, double W, double H, const char* which, bool posed = true)
{
    SCOPED_TRACE(which);
    EXPECT_TRUE(finiteRect(L.cardRect));
    EXPECT_TRUE(finiteRect(L.sheetRect));
    EXPECT_TRUE(finiteRect(L.photoRect));
    EXPECT_TRUE(std::isfinite(L.cardScale) && L.cardScale >= 0);
    EXPECT_TRUE(std::isfinite(L.sheetScale) && L.sheetScale >= 0);
    EXPECT_TRUE(std::isfinite(L.capAspect) && L.capAspect > 0);
    if (!posed)
        return;
    EXPECT_TRUE(sane(projectedQuad(L.cardRect, L.photoWall, 0, W, H), W, H));
    EXPECT_TRUE(sane(projectedQuad(L.sheetRect, L.notesWall, sheetDepth, W, H), W, H));
    if (L.webcamRect) {
        EXPECT_TRUE(finiteRect(*L.webcamRect));
        ASSERT_TRUE(L.webcamWall);
        EXPECT_TRUE(sane(projectedQuad(*L.webcamRect, *L.webcamWall, sheetDepth, W, H), W, H));
    }
    if (L.mediaSlot) {
        EXPECT_TRUE(finiteRect(*L.mediaSlot));
    }
}

} // namespace

TEST(StageGeometrySweep, EveryStyleAndPlacementIsFiniteAndInBounds)
{
    const QSizeF canvases[]
        = { { 1920, 1080 }, { 1080, 1920 }, { 1080, 1080 }, { 256, 144 }, { 144, 256 }, { 1280, 720 } };
    struct Notes {
        double hidden;
        bool only;
    };
    const Notes notes[] = { { 0, false }, { 0.3, false }, { 1, false }, { 0, true } };
    int frames = 0;
    for (const QSizeF canvas : canvases) {
        const double W = canvas.width(), H = canvas.height();
        for (const StageStyle style : json::allCases<StageStyle>())
            for (const SelfiePlacement placement : json::allCases<SelfiePlacement>())
                for (const Notes n : notes)
                    for (const double t : { 0.0, 2.75 }) {
                        SCOPED_TRACE(::testing::Message() << W << "x" << H << " " << json::rawValue(style)
                                                          << " " << json::rawValue(placement) << " hidden "
                                                          << n.hidden << " only " << n.only << " t " << t);
                        StageFrameInput in;
                        in.layout = paneLayout(W, H, placement, n.hidden, n.only);
                        in.notesContent = true;
                        in.style = style;
                        in.placement = placement;
                        in.selfieAspect = 4.0 / 3.0;
                        in.width = W;
                        in.height = H;
                        in.t = t;
                        const StageFrameGeometry g = stageFrameGeometry(in);
                        // The solver's rects are not drawn on the style's walls; only the placed ones are.
                        checkLayout(g.solver, W, H, "solver", false);
                        checkLayout(g.placed, W, H, "placed");
                        checkLayout(g.card, W, H, "card");
                        ASSERT_TRUE(g.selfieRect);
                        EXPECT_TRUE(finiteRect(*g.selfieRect));
                        EXPECT_TRUE(sane(projectedQuad(*g.selfieRect, WallPlacement {}, 0, W, H), W, H));
                        ++frames;
                    }
    }
    EXPECT_EQ(frames, 6 * 3 * 11 * 4 * 2);
}

TEST(StageGeometrySweep, DepthZeroIsFlatAndDollyMovesWallPlacementsToThePanel)
{
    StageFrameInput in;
    in.layout = paneLayout(1920, 1080, SelfiePlacement::edgeTopLeft, 0, false);
    in.notesContent = true;
    in.style = StageStyle::dolly;
    in.placement = SelfiePlacement::edgeTopLeft;
    in.selfieAspect = 1;
    in.width = 1920;
    in.height = 1080;
    in.depth = 1;
    StageFrameGeometry g = stageFrameGeometry(in);
    EXPECT_EQ(g.placement, SelfiePlacement::sidePanel);
    EXPECT_EQ(g.placed.photoWall.z, 80);
    EXPECT_EQ(g.placed.notesWall.z, -260);
    EXPECT_EQ(g.placed.notesWall.yawDeg, 34);
    ASSERT_TRUE(g.selfieRect);
    EXPECT_TRUE(sameRect(*g.selfieRect, *g.placed.webcamRect));
    EXPECT_TRUE(g.sheetShown);

    in.placement = SelfiePlacement::sidePanelFull;
    EXPECT_FALSE(stageFrameGeometry(in).sheetShown);
    in.layout.notesHiddenProgress = 1;
    in.placement = SelfiePlacement::seamTop;
    EXPECT_FALSE(stageFrameGeometry(in).sheetShown);
    in.layout.notesHiddenProgress = 0;

    in.placement = SelfiePlacement::floor;
    EXPECT_EQ(stageFrameGeometry(in).placement, SelfiePlacement::floor);

    for (const double depth : { 0.0, -3.0, std::nan("") }) {
        in.depth = depth;
        in.t = 2.75; // the sway needs depth too
        g = stageFrameGeometry(in);
        EXPECT_EQ(g.depth, 0);
        EXPECT_EQ(g.placed.photoWall.yawDeg, 0);
        EXPECT_EQ(g.placed.notesWall.z, 0);
    }
    // Flat style at full depth: only the sway turns the walls, 0.8 degrees at its peak.
    in.style = StageStyle::flat;
    in.depth = 1;
    EXPECT_NEAR(stageFrameGeometry(in).solver.photoWall.yawDeg, 0.8, 1e-12);
    in.t = 0;
    EXPECT_EQ(stageFrameGeometry(in).solver.photoWall.yawDeg, 0);
}

TEST(StageGeometrySweep, PerFrameGeometryAllocatesNothing)
{
    const PaneLayout landscape = paneLayout(1920, 1080, SelfiePlacement::edgeTopRight, 0.3, false);
    const PaneLayout portrait = paneLayout(1080, 1920, SelfiePlacement::sidePanel, 0, false);
    SelfieSpotQuery spots;
    spots.noteInk = true;
    spots.shape = SelfieShape::circle;
    spots.width = 1920;
    spots.height = 1080;
    spots.photoPane = landscape.photoPane;
    spots.pageRect = landscape.pageRect;

    StageFrameInput in;
    in.layout = landscape;
    in.notesContent = true;
    in.placement = SelfiePlacement::edgeTopRight;
    in.selfieAspect = 4.0 / 3.0;
    in.width = 1920;
    in.height = 1080;
    PhotoViewport vp { 2.5, QPointF(600, 400), QRectF(0, 0, 1200, 900), QPointF(600, 500) };
    in.photoViewport = vp;

    // The count sees an allocation of this program's own code (else a zero would prove nothing).
    counting = true;
    allocations = 0;
    auto probe = std::make_unique<std::vector<int>>(64);
    asm volatile("" : : "g"(probe.get()) : "memory");
    counting = false;
    ASSERT_EQ(allocations, 2);

    counting = true;
    allocations = 0;
    double sink = 0;
    sink += stageLayout(landscape, true, 1920, 1080, 1).cardScale;
    sink += stageLayout(portrait, true, 1080, 1920, 1).cardScale;
    sink += stageFrameGeometry(in).card.cardScale;
    in.layout = portrait;
    in.placement = SelfiePlacement::sidePanel;
    in.width = 1080;
    in.height = 1920;
    sink += stageFrameGeometry(in).placed.capAspect;
    sink += double(selfieSpots(spots).count());
    counting = false;
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(std::isfinite(sink));
}
