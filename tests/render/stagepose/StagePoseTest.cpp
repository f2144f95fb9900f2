// The stage pose on hand-made layers and on the fixture lesson's layouts: every look and
// placement poses finite geometry, the geometry lines carry the stage geometry's numbers, the
// stage shift centres what shows, groups take their depth, swipes hold both cards.

#include "PoseTestLayers.h"

#include "render/scene/LessonScene.h"
#include "render/stage/DepthCompositor.h"
#include "render/stage/geometry/StageFrameGeometry.h"
#include "render/stage/geometry/StageWalls.h"
#include "render/stage/pose/StagePose.h"
#include "render/stage/rig/RowPool.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace glyphory {
namespace {

using test::handLayers;
using test::LayerOptions;

// The frame counts in the fixture test rest on these lists: 3 looks times 11 placements.
constexpr std::array kStyles { StageStyle::flat, StageStyle::openBook, StageStyle::dolly };
constexpr std::array kPlacements { SelfiePlacement::edgeTopLeft, SelfiePlacement::edgeBottomLeft,
    SelfiePlacement::edgeTopRight, SelfiePlacement::edgeBottomRight, SelfiePlacement::midLeft,
    SelfiePlacement::midRight, SelfiePlacement::floor, SelfiePlacement::seamTop, SelfiePlacement::seamBottom,
    SelfiePlacement::sidePanel, SelfiePlacement::sidePanelFull };

// Width and height are in canvas points and the scale is pixels per point, so 640x360 at 0.5 draws
// 320x180 pixels. The grain test relies on the 30 frames a second.
RenderCanvas canvasOf(std::int64_t w, std::int64_t h, double scale)
{
    RenderCanvas c;
    c.width = w;
    c.height = h;
    c.fps = 30;
    c.scale = scale;
    return c;
}

// A compositor with the stage pose whose geometry lines are collected.
struct Posed {
    // Declared before the compositor, so it is built first and destroyed last: the compositor's
    // callback appends to it.
    std::vector<std::string> lines;
    // The callback holds `this`, so a Posed has to stay where it was made; a copy would go on
    // writing into the first one's lines.
    DepthCompositor compositor { false, RowPool::shared(),
        stagePose([this](std::string_view line) { lines.emplace_back(line); }) };

    std::optional<QImage> render(const RenderLayers& layers, const RenderCanvas& canvas, double depth = 1)
    {
        // Cleared for each frame, so line() and the line counts speak of the latest render only.
        lines.clear();
        return compositor.render(layers, canvas, depth);
    }
    // The rig as the last render left it; the tests call this only after asserting that a frame
    // was drawn.
    StageRig& rig() { return *compositor.currentRig(); }
    std::string line(std::string_view prefix) const
    {
        // The first line with the prefix wins, and an empty string means that no such line was
        // written, as for GEOM below full depth.
        for (const auto& l : lines)
            if (l.starts_with(prefix))
                return l;
        return {};
    }
};

bool finiteLayer(const RigLayer& l)
{
    // Negative sizes fail as well as non-finite ones. The opacity and depth are included because a
    // NaN there would spoil the drawing just as one in the transform would.
    return l.transform.isFinite() && std::isfinite(l.position.x()) && std::isfinite(l.position.y())
        && std::isfinite(l.bounds.width()) && std::isfinite(l.bounds.height()) && std::isfinite(l.zPosition)
        && std::isfinite(l.opacity) && l.bounds.width() >= 0 && l.bounds.height() >= 0;
}

// Picks out only numbers with a decimal point, so whole ones such as `size=1920x1080` are passed
// over. The words nan and inf become NaN, which the caller's isfinite check then rejects.
std::vector<double> numbersIn(const std::string& text)
{
    std::vector<double> out;
    // Static, so the pattern is compiled once and not for each line of each frame.
    static const std::regex number(R"(-?(?:\d+\.\d+(?:e[-+]?\d+)?|nan|inf))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it)
        out.push_back(it->str() == "nan" || it->str() == "inf" ? NAN : std::stod(it->str()));
    return out;
}

// The four rounded numbers after `key=(`.
std::array<double, 4> boxAfter(const std::string& line, const std::string& key)
{
    const auto at = line.find(key + "=(");
    EXPECT_NE(at, std::string::npos) << key << " in " << line;
    std::array<double, 4> v {};
    // Skips the key and the two characters `=(`: for `media` that is 5 + 2 = 7 characters, which
    // leaves the stream at the first number.
    std::istringstream in(line.substr(at + key.size() + 2));
    char comma;
    in >> v[0] >> comma >> v[1] >> comma >> v[2] >> comma >> v[3];
    return v;
}

// Gives left, top, right and bottom, not a width and height, in the order and rounding of the
// boxes on the geometry line, so the arrays can be compared exactly.
std::array<double, 4> rounded(const QRectF& r)
{
    using namespace stage;
    return { std::round(minX(r)), std::round(minY(r)), std::round(maxX(r)), std::round(maxY(r)) };
}

QPointF shiftOf(const std::string& line)
{
    const auto at = line.find("shift=");
    // Starting from NaN, a number that the text ends before stays NaN, and EXPECT_NEAR fails on
    // NaN where a zero might have passed for a real shift.
    double x = NAN, y = NAN;
    char comma;
    std::istringstream(line.substr(at + 6)) >> x >> comma >> y;
    return { x, y };
}

// Makes the lesson on disk once for the whole suite. The members are static because the suite's
// set-up and tear-down run without a test object.
class StagePoseFixtureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The directory comes first, since the lesson is written into it; the tear-down goes in
        // reverse order.
        dir = new test::TempDir();
        fixture = new test::FixtureLesson(test::FixtureLesson::make(dir->path(), { .video = false }));
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete dir;
    }
    static test::TempDir* dir;
    static test::FixtureLesson* fixture;
};
test::TempDir* StagePoseFixtureTest::dir = nullptr;
test::FixtureLesson* StagePoseFixtureTest::fixture = nullptr;

// Every look and placement on the fixture lesson's photo and canvas frames, at full depth and
// mid-fade, poses finite geometry, draws a frame and writes finite geometry lines.
TEST_F(StagePoseFixtureTest, EveryStyleAndPlacementPosesFiniteGeometry)
{
    LessonSceneOptions options;
    options.bundleURL = fixture->bundle;
    // Keeps the frames small, as the loops below draw 2 times * 3 looks * 11 placements * 2 depths
    // = 132 of them.
    options.outputHeight = 180;
    options.skipStageFit = true;
    const LessonScene scene(options);
    const RenderCanvas canvas = scene.canvas();
    // One compositor draws all the frames, so whatever one look or placement leaves in the rig
    // must not upset the next.
    Posed posed;
    int selfies = 0;
    for (const double t : { 5.0, 45.0 }) {
        // Taken once per time: the look, placement and depth are set on the layers afterwards and
        // don't change the lesson's layout.
        const FrameState state = scene.frame(t);
        for (const StageStyle style : kStyles)
            for (const SelfiePlacement placement : kPlacements)
                for (const double depth : { 1.0, 0.1 }) {
                    // The layout comes from the lesson but the pictures are hand-made. The three
                    // strokes are made only where the layout has a photo rect.
                    RenderLayers layers = handLayers(canvas, state.layout, { .strokes = 3 });
                    layers.t = t;
                    layers.canvasCard = state.canvas;
                    layers.stageStyle = style;
                    layers.selfiePlacement = placement;
                    const auto image = posed.render(layers, canvas, depth);
                    SCOPED_TRACE(
                        std::string(json::rawValue(style)) + " " + std::string(json::rawValue(placement)));
                    ASSERT_TRUE(image);
                    EXPECT_EQ(image->size(), QSize(int(canvas.pixelWidth()), int(canvas.pixelHeight())));
                    StageRig& rig = posed.rig();
                    for (RigLayer* l : { rig.world, rig.cardPose, rig.card, rig.canvasPose, rig.notesPose,
                             rig.notesPane, rig.selfiePose, rig.selfie, rig.glowPose, rig.reflectionPose,
                             rig.vignette, rig.grain })
                        EXPECT_TRUE(finiteLayer(*l)) << l->name();
                    for (RigLayer* l : rig.strokePoses)
                        EXPECT_TRUE(finiteLayer(*l));
                    // Counted over all frames, because a camera that was hidden throughout would
                    // let the finite checks above pass without testing a visible one.
                    selfies += !rig.selfiePose->hidden;
                    // The geometry line is written at full depth only, so just there are two lines
                    // expected. At depth 0.1 the frame is mid-fade, with the stage at 4 * 0.1 =
                    // 0.4.
                    if (depth == 1) {
                        ASSERT_EQ(posed.lines.size(), 2u);
                        for (const auto& line : posed.lines)
                            for (double v : numbersIn(line))
                                EXPECT_TRUE(std::isfinite(v)) << line;
                    }
                }
    }
    // 66 of the 132 frames, so the camera has to show in more than half of them.
    EXPECT_GT(selfies, 2 * 3 * 11); // the camera shows in nearly every frame
}

// The geometry line carries the stage geometry's own numbers, and the stage shift centres the
// projected card and sheet on the canvas.
TEST(StagePoseTest, GeometryLineAndStageShiftMatchTheStageGeometry)
{
    // The scale changes only the pixels: the lines and the geometry compared here are in canvas
    // points, 1920x1080, although the image is 480x270.
    const RenderCanvas canvas = canvasOf(1920, 1080, 0.25);
    const PaneLayout layout = test::paneLayout(1920, 1080);
    for (const StageStyle style : kStyles)
        for (const SelfiePlacement placement :
            { SelfiePlacement::sidePanel, SelfiePlacement::edgeTopRight }) {
            SCOPED_TRACE(std::string(json::rawValue(style)) + " " + std::string(json::rawValue(placement)));
            // Without a camera picture the stage shift has only the card and the sheet to centre,
            // which is what the independent box below is made of.
            RenderLayers layers = handLayers(canvas, layout, { .selfie = false });
            layers.stageStyle = style;
            layers.selfiePlacement = placement;
            layers.t = 2.0;
            Posed posed;
            ASSERT_TRUE(posed.render(layers, canvas));

            // The same look, placement and time as the layers. The time matters because the sway
            // turns the walls, and with them the projected boxes.
            stage::StageFrameInput in;
            in.layout = layout;
            in.notesContent = true;
            in.style = style;
            in.placement = placement;
            in.width = 1920;
            in.height = 1080;
            in.t = 2.0;
            const auto geo = stage::stageFrameGeometry(in);
            const std::string geom = posed.line("GEOM");
            ASSERT_FALSE(geom.empty());
            // The media box is the card as projected, before the stage shift; the sheet and the
            // slot are written as they lie on their walls, without projection.
            const QRectF media = stage::projectedBounds(geo.card.cardRect, geo.card.photoWall, 0, 1920, 1080);
            EXPECT_EQ(boxAfter(geom, "media"), rounded(media)) << geom;
            EXPECT_EQ(boxAfter(geom, "sheet"), rounded(geo.placed.sheetRect)) << geom;
            // With no media slot the line is expected to hold an empty rect, that is four zeros.
            EXPECT_EQ(boxAfter(geom, "box"), rounded(geo.placed.mediaSlot.value_or(QRectF()))) << geom;
            // Compared with the placement the geometry settled on, not the one asked for: dolly
            // turns an edge placement into the side panel.
            EXPECT_NE(geom.find(" placement=" + std::string(json::rawValue(geo.placement)) + " "),
                std::string::npos);
            EXPECT_NE(geom.find("size=1920x1080 "), std::string::npos);
            // Holds both ways: `webcam=nil` is on the line exactly when the geometry has no webcam
            // rect.
            EXPECT_EQ(geom.find("webcam=nil") == std::string::npos, geo.placed.webcamRect.has_value());
            EXPECT_TRUE(geom.ends_with("expand=0.0\n")) << geom;

            // Independent box: the card and the sheet projected with their wall's depth.
            QRectF box = media;
            // A sheet that is not shown, or has no width, takes no part in the centring; the card
            // alone then decides the shift.
            if (geo.sheetShown && stage::width(geo.placed.sheetRect) > 0)
                box = box.united(
                    stage::projectedBounds(geo.placed.sheetRect, geo.placed.notesWall, 0, 1920, 1080));
            // The canvas centre less the box centre: a box centred on x = 900 has to move 60 to
            // the right to reach 960.
            const QPointF expected(960 - box.center().x(), 540 - box.center().y());
            const QPointF shift = shiftOf(posed.line("STAGE_SHIFT"));
            EXPECT_NEAR(shift.x(), expected.x(), 1e-6);
            EXPECT_NEAR(shift.y(), expected.y(), 1e-6);
            // These groups must all move by the same amount, or the notes and the camera would
            // come apart from the card. m41 and m42 hold the translation.
            for (RigLayer* l :
                { posed.rig().world, posed.rig().overlay, posed.rig().cleanNotes, posed.rig().presenter }) {
                EXPECT_DOUBLE_EQ(l->transform.m41, shift.x());
                EXPECT_DOUBLE_EQ(l->transform.m42, shift.y());
            }
            // Vignette and grain stay fixed to the canvas whatever the shift.
            Mat4 toCanvas = posed.rig().vignette->toSuperlayer() * posed.rig().overlay->toSuperlayer();
            double x, y, w;
            // The vignette's own corner, taken through its layer and the overlay, must land on the
            // canvas corner, so the vignette has to undo the overlay's shift. Dividing by w
            // completes the projection.
            toCanvas.project(0, 0, x, y, w);
            EXPECT_NEAR(x / w, 0, 1e-6);
            EXPECT_NEAR(y / w, 0, 1e-6);
        }
}

TEST(StagePoseTest, GroupsTakeTheirStyleDepth)
{
    const RenderCanvas canvas = canvasOf(640, 360, 0.5);
    const PaneLayout layout = test::paneLayout(640, 360);
    // The depth passed to the render, then the z expected of the card, the notes and the camera.
    struct Case {
        StageStyle style;
        SelfiePlacement placement;
        double depth, card, notes, selfie;
    };
    // Dolly's 80 and -260 scale with the depth, so 0.5 gives 40 and -130. Its edge camera moves to
    // the side panel and shares the notes' -260, while the floor one stays at 0. The open book
    // brings an edge camera 60 forward, and flat leaves everything at 0.
    for (const Case& c : { Case { StageStyle::dolly, SelfiePlacement::edgeTopLeft, 1, 80, -260, -260 },
             Case { StageStyle::dolly, SelfiePlacement::sidePanel, 0.5, 40, -130, -130 },
             Case { StageStyle::dolly, SelfiePlacement::floor, 1, 80, -260, 0 },
             Case { StageStyle::openBook, SelfiePlacement::edgeTopLeft, 1, 0, 0, 60 },
             Case { StageStyle::flat, SelfiePlacement::midLeft, 1, 0, 0, 0 } }) {
        RenderLayers layers = handLayers(canvas, layout, { .strokes = 2 });
        layers.stageStyle = c.style;
        layers.selfiePlacement = c.placement;
        Posed posed;
        ASSERT_TRUE(posed.render(layers, canvas, c.depth));
        StageRig& rig = posed.rig();
        // What belongs to the card must share its z, or the perspective would slide the glow,
        // reflection, loupe and strokes off it.
        for (RigLayer* l :
            { rig.cardPose, rig.glowPose, rig.reflectionPose, rig.loupePose, rig.strokePoses[0] })
            EXPECT_EQ(l->zPosition, c.card) << l->name();
        EXPECT_EQ(rig.notesPose->zPosition, c.notes);
        EXPECT_EQ(rig.selfiePose->zPosition, c.selfie);
        // The z of a hidden camera would prove nothing.
        EXPECT_FALSE(rig.selfiePose->hidden);
    }
}

// Depth 0 shows only the flat picture; depth 0.25 and more only the stage; out-of-range depths clamp.
TEST(StagePoseTest, DepthCrossFadesFlatAndStage)
{
    const RenderCanvas canvas = canvasOf(640, 360, 0.5);
    RenderLayers layers = handLayers(canvas, test::paneLayout(640, 360));
    layers.t = 2.75; // a quarter of the sway's period: full sway at depth 1
    // Outside the range, -1 and NaN must act as 0 and 7 as 1. 0.1 is mid-fade, and 0.25 is the
    // first depth at which the flat picture is gone.
    for (const double depth : { 0.0, -1.0, double(NAN), 0.1, 0.25, 7.0 }) {
        Posed posed;
        ASSERT_TRUE(posed.render(layers, canvas, depth));
        StageRig& rig = posed.rig();
        // NaN is handled apart because std::clamp would hand it back unchanged, its comparisons
        // all being false.
        const double d = std::isnan(depth) ? 0 : std::clamp(depth, 0.0, 1.0);
        // The fade runs four times as fast as the depth: 0.1 gives 0.4 and 0.25 gives 1. The walls
        // go on turning after that, up to depth 1.
        const double fade = std::min(4 * d, 1.0);
        SCOPED_TRACE(depth);
        // A looser tolerance than the others, because QColor stores alpha in whole steps.
        EXPECT_NEAR(rig.pixelRoot->backgroundColor->alphaF(), fade, 1e-3);
        EXPECT_EQ(rig.flatBase->hidden, fade >= 1);
        EXPECT_EQ(rig.flatNotes->hidden, fade >= 1);
        EXPECT_DOUBLE_EQ(rig.flatBase->opacity, 1 - fade);
        EXPECT_DOUBLE_EQ(rig.cardPose->opacity, fade);
        EXPECT_EQ(rig.cardPose->hidden, fade == 0);
        EXPECT_EQ(rig.vignette->hidden, fade == 0);
        EXPECT_EQ(rig.flatSelfie->hidden, fade >= 1);
        // Below full depth only the shift line is written.
        EXPECT_EQ(posed.lines.size(), d >= 1 ? 2u : 1u);
        // The shift line comes last at each depth; the reference frame test reads it from the back
        // of the list.
        EXPECT_TRUE(posed.lines.back().starts_with("STAGE_SHIFT"));
        // The open book's card turns by -14 degrees plus the sway, both scaled by the depth.
        const double yaw = std::atan2(rig.cardPose->transform.m13, rig.cardPose->transform.m11) * 180 / M_PI;
        // The yaw is read back from the first row of the rotation. At depth 1 it is -14 + 0.8 =
        // -13.2 degrees, at 0.25 it is -3.3, and at 0 the card is square to the canvas.
        EXPECT_NEAR(yaw, d * -14 + 0.8 * d, 1e-9);
    }
}

// Floating strokes lift 260, 275, then 300 points, scaled back by the perspective; at most 24
// planes; a stroke that does not float lies flat on the card.
TEST(StagePoseTest, StrokePlanesLiftAndCap)
{
    const RenderCanvas canvas = canvasOf(640, 360, 0.5);
    for (const bool floats : { true, false }) {
        // 30 strokes, six more than there are planes, so that the cap is put to the test.
        RenderLayers layers
            = handLayers(canvas, test::paneLayout(640, 360), { .strokes = 30, .floats = floats });
        layers.stageStyle = StageStyle::flat; // no turn at t = 0
        Posed posed;
        ASSERT_TRUE(posed.render(layers, canvas));
        StageRig& rig = posed.rig();
        ASSERT_EQ(rig.strokePoses.size(), 24u);
        for (std::size_t i = 0; i < rig.strokePoses.size(); ++i) {
            const RigLayer& pose = *rig.strokePoses[i];
            EXPECT_EQ(pose.hidden, i >= 24) << i;
            if (i >= 24)
                continue;
            // By index the lifts are 260, 275, 290, and 300 from the fourth plane on, where the
            // cap takes over.
            const double lift = floats ? std::min(260.0 + 15 * double(i), 300.0) : 0;
            EXPECT_NEAR(pose.transform.m43, lift, 1e-9);
            // A plane lifted z towards an eye 1600 away looks larger by 1 / (1 - z / 1600); this
            // scale cancels that, so the stroke keeps the size it had on the card. A lift of 300
            // gives 0.8125.
            EXPECT_NEAR(pose.transform.m11, 1 - lift / 1600, 1e-12);
            EXPECT_FALSE(rig.strokes[i]->contents.isNull());
        }
    }
}

// A swipe frame draws both pages; the glow fades out at mid-swipe and the stage shift glides
// from the outgoing card's centring to the incoming one's.
TEST(StagePoseTest, SwipeHoldsBothCards)
{
    const RenderCanvas canvas = canvasOf(640, 360, 0.5);
    const PaneLayout layout = test::paneLayout(640, 360);
    // The camera picture is left out because its yellow (240, 200, 40) would count as red in the
    // pixel test below.
    RenderLayers layers = handLayers(canvas, layout, { .plate = false, .selfie = false });
    StageSwipe swipe;
    swipe.from = test::solid(80, 60, QColor(230, 20, 20));
    swipe.to = test::solid(80, 60, QColor(20, 20, 230));
    // Both pages use the same rect, so the shift should be the same at the start, the middle and
    // the end.
    swipe.fromRect = *layout.photoRect;
    swipe.toRect = *layout.photoRect;
    swipe.speed = 1;
    std::map<double, QPointF> shifts;
    for (const double p : { 0.0, 0.5, 0.65, 1.0 }) {
        swipe.progress = p;
        layers.swipe = swipe;
        // A new compositor for each progress, so each frame must come out right without the frames
        // before it.
        Posed posed;
        const auto image = posed.render(layers, canvas);
        ASSERT_TRUE(image);
        StageRig& rig = posed.rig();
        shifts[p] = shiftOf(posed.line("STAGE_SHIFT"));
        // Both cards are posed at all four steps, the two ends included, and the loupe is put away
        // for the whole swipe.
        EXPECT_FALSE(rig.cardPose->hidden);
        EXPECT_FALSE(rig.swipePose->hidden);
        EXPECT_TRUE(rig.loupePose->hidden);
        if (p == 0.5) {
            EXPECT_NEAR(rig.glow->opacity, 0, 1e-9);
        }
        if (p != 0.65)
            continue;
        // The incoming card shows left of the spine while the outgoing one slides out.
        EXPECT_FALSE(rig.card->contents.isNull());
        EXPECT_FALSE(rig.swipeCard->contents.isNull());
        int red = 0, blue = 0;
        for (int y = 0; y < image->height(); ++y)
            for (int x = 0; x < image->width(); ++x) {
                // Compares channels by ratio, not by exact colour, so the stage's light and shade
                // don't matter: the outgoing page's 230 is far over 3 * 20.
                const QColor c = image->pixelColor(x, y);
                red += c.red() > 90 && c.red() > 3 * c.blue();
                blue += c.blue() > 90 && c.blue() > 3 * c.red();
            }
        // A modest share of the 320x180 = 57600 pixels, enough to show that a real part of each
        // page is in view.
        EXPECT_GT(red, 200);
        EXPECT_GT(blue, 200);
        image->save(QString::fromStdString(
            (std::filesystem::temp_directory_path() / "stagepose-swipe.png").string()));
    }
    // At both ends the shift centres one card (the same rect here), at mid-swipe the same.
    EXPECT_NEAR(shifts[0.0].x(), shifts[1.0].x(), 1e-6);
    // A glide between two equal ends must stand still, so a difference here would mean the middle
    // is not taken from the two cards.
    EXPECT_NEAR(shifts[0.5].x(), shifts[0.0].x(), 1e-6);
}

TEST(StagePoseTest, SelfieCropShapeAndFlips)
{
    // The user's crop.
    EXPECT_EQ(selfieCropRect(std::nullopt, QRectF(0.125, 0, 0.75, 1)), QRectF(0.125, 0, 0.75, 1));
    // At zoom 1 and centred, the user's crop leaves the shape's own crop as it was.
    EXPECT_EQ(
        selfieCropRect(SelfieCrop { 1, 0.5, 0.5 }, QRectF(0.125, 0, 0.75, 1)), QRectF(0.125, 0, 0.75, 1));
    // Zoom 2 halves the window to 0.5. Centred on (0.9, 0.1) it would start at (0.65, -0.15), so
    // it is pushed back inside the picture to (0.5, 0).
    EXPECT_EQ(selfieCropRect(SelfieCrop { 2, 0.9, 0.1 }, QRectF(0, 0, 1, 1)), QRectF(0.5, 0, 0.5, 0.5));
    // The zoom stops at 3, so 5 still leaves a third of the width.
    EXPECT_EQ(selfieCropRect(SelfieCrop { 5, 0.5, 0.5 }, QRectF(0, 0, 1, 1)).width(), 1.0 / 3);
    // A centre of -1 is held at the left edge, and a NaN one counts as the middle: 0.5 - 0.25 =
    // 0.25. The window may leave the shape's own crop, but not the picture.
    EXPECT_EQ(selfieCropRect(SelfieCrop { 1, -1, NAN }, QRectF(0, 0, 0.5, 0.5)), QRectF(0, 0.25, 0.5, 0.5));

    const RenderCanvas canvas = canvasOf(640, 360, 0.5);
    // `contents` is the part of the picture shown, in fractions of its size; m11 and m22 are the
    // signs expected on the camera layer's x and y axes.
    struct Case {
        std::optional<SelfieShape> shape;
        QSize image;
        QRectF contents;
        bool mirrored, upsideDown;
        double m11, m22;
    };
    // A circle takes a centred square, 480 of 640 across, or 0.75 from 0.125. Wide takes 16:9 of a
    // 480x640 picture: 270 of 640 high is 0.421875, starting at 0.2890625. An upright picture has
    // m22 = -1 because its y runs against the canvas's, so upside down gives 1.
    for (const Case& c :
        { Case { SelfieShape::circle, { 640, 480 }, { 0.125, 0, 0.75, 1 }, false, false, 1, -1 },
            Case { SelfieShape::wide, { 480, 640 }, { 0, 0.2890625, 1, 0.421875 }, true, false, -1, -1 },
            Case { std::nullopt, { 640, 480 }, { 0, 0, 1, 1 }, true, true, -1, 1 } }) {
        RenderLayers layers = handLayers(canvas, test::paneLayout(640, 360));
        layers.selfie = test::solid(c.image.width(), c.image.height(), Qt::yellow);
        layers.selfieShape = c.shape;
        layers.selfieMirrored = c.mirrored;
        layers.selfieUpsideDown = c.upsideDown;
        layers.selfiePlacement = SelfiePlacement::edgeTopLeft;
        Posed posed;
        ASSERT_TRUE(posed.render(layers, canvas));
        const RigLayer& selfie = *posed.rig().selfie;
        EXPECT_NEAR(selfie.contentsRect.x(), c.contents.x(), 1e-12);
        EXPECT_NEAR(selfie.contentsRect.y(), c.contents.y(), 1e-12);
        EXPECT_NEAR(selfie.contentsRect.width(), c.contents.width(), 1e-12);
        EXPECT_NEAR(selfie.contentsRect.height(), c.contents.height(), 1e-12);
        EXPECT_EQ(selfie.transform.m11, c.m11);
        EXPECT_EQ(selfie.transform.m22, c.m22);
        // Half the shorter side rounds a square box into a circle; the other shapes, and no shape
        // at all, get a fifth.
        const double shorter = std::min(selfie.bounds.width(), selfie.bounds.height());
        EXPECT_NEAR(selfie.cornerRadius, shorter * (c.shape == SelfieShape::circle ? 0.5 : 0.2), 1e-9);
    }
}

TEST(StagePoseTest, GrainWindowJittersEveryFrame)
{
    const RenderCanvas canvas = canvasOf(640, 360, 0.5);
    RenderLayers layers = handLayers(canvas, test::paneLayout(640, 360));
    Posed posed;
    // The offsets are in steps of 0 to 63 and come round after 64 frames: 64 matches 0 and 65
    // matches 1.
    for (const auto& [frame, kx, ky] :
        { std::tuple { 0, 0, 0 }, { 1, 9, 23 }, { 64, 0, 0 }, { 65, 9, 23 } }) {
        // Dividing by the canvas's 30 frames a second makes each time fall on a whole frame
        // number.
        layers.t = frame / 30.0;
        ASSERT_TRUE(posed.render(layers, canvas));
        const QRectF r = posed.rig().grain->contentsRect;
        // The grain picture is 64 points larger than the canvas each way, and step 63 is the full
        // 64 points. Step 9 is 9 / 63 * 64 = 9.14 points, or 0.013 of 704; at step 63 the window's
        // far edge just reaches 1.
        EXPECT_NEAR(r.x(), kx / 63.0 * 64 / (640 + 64), 1e-12) << frame;
        EXPECT_NEAR(r.y(), ky / 63.0 * 64 / (360 + 64), 1e-12) << frame;
        EXPECT_NEAR(r.width(), 640.0 / 704, 1e-12);
    }
}

TEST(StagePoseTest, GeometryNumbersKeepAFractionalDigit)
{
    // Whole numbers gain `.0`, which also lets numbersIn above find them, since it looks for a
    // decimal point.
    EXPECT_EQ(geometryNumber(12), "12.0");
    EXPECT_EQ(geometryNumber(0.25), "0.25");
    // Negative zero loses its sign, so a value that rounds off to either zero is written the same
    // way.
    EXPECT_EQ(geometryNumber(-0.0), "0.0");
    EXPECT_EQ(geometryNumber(-3), "-3.0");
    // Enough digits are written to read back exactly the same double, so the lines lose nothing
    // against the geometry's own numbers.
    EXPECT_EQ(geometryNumber(0.1 + 0.2), "0.30000000000000004");
}

} // namespace
} // namespace glyphory

namespace glyphory {
namespace {

// Notes-only pages, portrait stacks, a full camera panel and an off-canvas focus: which layers
// show, how far the page's ink floats, where shadows fall.
TEST(StagePoseEdgeTest, NotesOnlyPortraitFullPanelAndHiddenCard)
{
    const RenderCanvas landscape = canvasOf(640, 360, 0.5);

    // A notes-only page is the canvas card; its ink floats 260 d in front, its shadow 65 d.
    {
        PaneLayout layout = test::paneLayout(640, 360);
        layout.notesOnly = true;
        layout.pageRect = QRectF(200, 40, 240, 320);
        // With no photo rect handLayers paints no photo, so the page is the only card there is to
        // pose.
        layout.photoRect.reset();
        RenderLayers layers = handLayers(landscape, layout);
        layers.selfiePlacement = SelfiePlacement::edgeBottomRight;
        Posed posed;
        // Half depth tells a lift that scales from a fixed one: the ink is then at 260 * 0.5 = 130
        // and its shadow at 65 * 0.5 = 32.5.
        ASSERT_TRUE(posed.render(layers, landscape, 0.5));
        StageRig& rig = posed.rig();
        EXPECT_TRUE(rig.cardPose->hidden);
        EXPECT_FALSE(rig.canvasPose->hidden);
        EXPECT_TRUE(rig.notesPose->hidden);
        EXPECT_TRUE(rig.notesInk->hidden);
        EXPECT_DOUBLE_EQ(rig.canvasInk->zPosition, 130);
        EXPECT_DOUBLE_EQ(rig.canvasShadow->zPosition, 32.5);
        // The same scaling back as for the stroke planes: 1 - 130 / 1600 = 0.91875, so floating
        // ink still fits its page.
        EXPECT_DOUBLE_EQ(rig.canvasInk->transform.m11, 1 - 130.0 / 1600);
        EXPECT_FALSE(rig.canvasInk->contents.isNull());
        // Beside a notes-only page the right-hand spots cast their shadow to the left; the
        // picture's own x runs as the canvas's (no mirror), its y against it.
        ASSERT_FALSE(rig.selfiePose->hidden);
        EXPECT_LT(rig.selfie->shadow.offset.x(), 0);
        // As y runs against the canvas's, a negative offset makes the shadow fall downwards on
        // screen.
        EXPECT_LT(rig.selfie->shadow.offset.y(), 0);
    }
    // Portrait: the card hinges about a horizontal line, so no card reflection and no pad mirror.
    {
        const RenderCanvas portrait = canvasOf(360, 640, 0.5);
        RenderLayers layers = handLayers(portrait, test::paneLayout(360, 640));
        Posed posed;
        ASSERT_TRUE(posed.render(layers, portrait));
        StageRig& rig = posed.rig();
        // The card and the sheet do show, so their reflections are hidden because of the hinge and
        // not for want of something to mirror.
        EXPECT_FALSE(rig.cardPose->hidden);
        EXPECT_TRUE(rig.reflectionPose->hidden);
        EXPECT_FALSE(rig.notesPose->hidden);
        EXPECT_TRUE(rig.notesReflectionPose->hidden);
    }
    // A full camera panel: no notes sheet, the camera's reflection at full weight.
    {
        RenderLayers layers = handLayers(landscape, test::paneLayout(640, 360));
        layers.selfiePlacement = SelfiePlacement::sidePanelFull;
        Posed posed;
        ASSERT_TRUE(posed.render(layers, landscape));
        StageRig& rig = posed.rig();
        EXPECT_TRUE(rig.notesPose->hidden);
        EXPECT_TRUE(rig.flatNotes->hidden);
        EXPECT_FALSE(rig.selfieReflectionPose->hidden);
        EXPECT_NEAR(rig.selfieReflectionPose->opacity, 0.22, 1e-12);
        EXPECT_FALSE(rig.selfieGlowPose->hidden);
        EXPECT_NEAR(rig.selfie->cornerRadius, 36, 1e-12);
    }
    // A focus rect off the canvas: card, glow, reflection, loupe and planes all hidden.
    {
        PaneLayout layout = test::paneLayout(640, 360);
        // The pane starts at x = 700 on a canvas 640 wide, so none of it is in view.
        layout.photoPane = QRectF(700, 0, 100, 100);
        RenderLayers layers = handLayers(landscape, layout, { .strokes = 2 });
        // A loupe picture and strokes are supplied, so that they are hidden because of the focus
        // and not because they are missing.
        layers.loupe = test::solid(20, 20, Qt::white);
        layers.loupeRect = QRectF(100, 100, 40, 40);
        Posed posed;
        ASSERT_TRUE(posed.render(layers, landscape));
        StageRig& rig = posed.rig();
        for (RigLayer* l : { rig.cardPose, rig.canvasPose, rig.swipePose, rig.glowPose, rig.reflectionPose,
                 rig.loupePose, rig.strokePoses[0], rig.strokePoses[1] })
            EXPECT_TRUE(l->hidden) << l->name();
    }
}

// The pad mirror is made once while the plate, the settled ink and the sheet stay the same;
// the last two are kept, so a sheet stepping back to how it was (a swaying sheet's rounded
// aspect, say) finds its mirror again.
TEST(StagePoseEdgeTest, PadMirrorIsBuiltOnce)
{
    const RenderCanvas canvas = canvasOf(640, 360, 0.5);
    RenderLayers layers = handLayers(canvas, test::paneLayout(640, 360), { .selfie = false });
    layers.stageStyle = StageStyle::flat;
    Posed posed;
    ASSERT_TRUE(posed.render(layers, canvas));
    // QImage's cache key names its pixel data: copies share it, and a newly built image gets
    // another. An equal key therefore means the mirror was reused, not rebuilt to look the same.
    const qint64 first = posed.rig().notesReflection->contents.cacheKey();
    EXPECT_FALSE(posed.rig().notesReflectionPose->hidden);
    // Two empty mirrors would also have equal keys, so the first one must be a real picture.
    EXPECT_NE(first, QImage().cacheKey());
    for (int i = 0; i < 3; ++i) {
        // As time moves on the sheet sways a little, and that must not be enough to make a new
        // mirror.
        layers.t = i / 30.0;
        ASSERT_TRUE(posed.render(layers, canvas));
        EXPECT_EQ(posed.rig().notesReflection->contents.cacheKey(), first);
    }
    // This copy shares the plate's cache key, so putting it back later brings back the very same
    // picture and not merely an equal one.
    const auto plate = layers.notesBackgroundPlate;
    layers.notesBackgroundPlate = test::solid(int(canvas.pixelWidth()), int(canvas.pixelHeight()), Qt::white);
    ASSERT_TRUE(posed.render(layers, canvas));
    const qint64 second = posed.rig().notesReflection->contents.cacheKey();
    EXPECT_NE(second, first);
    const auto white = layers.notesBackgroundPlate;
    layers.notesBackgroundPlate = plate;
    ASSERT_TRUE(posed.render(layers, canvas));
    // Were only the latest mirror kept, going back would build another with a new key.
    EXPECT_EQ(posed.rig().notesReflection->contents.cacheKey(), first);
    layers.notesBackgroundPlate = white;
    ASSERT_TRUE(posed.render(layers, canvas));
    // The white plate's mirror has to outlive the return to the first, so switching between two
    // sheets builds neither of them again.
    EXPECT_EQ(posed.rig().notesReflection->contents.cacheKey(), second);
}

} // namespace
} // namespace glyphory

namespace glyphory {
namespace {

// Numbers a broken or hostile lesson can carry into the layers: the frame still draws, and
// nothing that shows carries a non-finite geometry.
TEST(StagePoseEdgeTest, HostileNumbersDrawAFrame)
{
    const RenderCanvas canvas = canvasOf(640, 360, 0.5);
    RenderLayers layers = handLayers(canvas, test::paneLayout(640, 360), { .strokes = 3 });
    // Three ways for a stroke to go wrong: a position and width that are not numbers, a size whose
    // area overflows a double, and a rise that is not a number.
    layers.photoInkStrokes[0].rect = QRectF(NAN, 0, NAN, 10);
    layers.photoInkStrokes[1].rect = QRectF(0, 0, 1e300, 1e300);
    layers.photoInkStrokes[2].rise = NAN;
    layers.loupe = test::solid(8, 8, Qt::white);
    layers.loupeRect = QRectF(NAN, NAN, 10, 10);
    // One pixel wide and 4000 high, an extreme aspect for the camera's box and crop.
    layers.selfie = test::solid(1, 4000, Qt::yellow);
    // The sway and the grain both follow the time, and 30 times this is far beyond a 64-bit frame
    // number.
    layers.t = 1e300;
    StageSwipe swipe;
    swipe.from = test::solid(8, 8, Qt::red);
    swipe.to = test::solid(8, 8, Qt::blue);
    swipe.fromRect = QRectF(0, 0, 1e9, 1);
    swipe.toRect = *layers.layout.photoRect;
    swipe.speed = 1e300;
    swipe.progress = NAN;
    // Drawn first without the swipe, because a swipe hides the loupe and its bad rect would then
    // matter less.
    for (const bool withSwipe : { false, true }) {
        if (withSwipe)
            layers.swipe = swipe;
        Posed posed;
        ASSERT_TRUE(posed.render(layers, canvas));
        StageRig& rig = posed.rig();
        // Hidden layers are passed over: they draw nothing, so what their transforms hold does not
        // reach the frame.
        for (RigLayer* l :
            { rig.world, rig.cardPose, rig.swipePose, rig.notesPose, rig.selfiePose, rig.grain })
            if (!l->hidden) {
                EXPECT_TRUE(l->transform.isFinite() && std::isfinite(l->position.x())) << l->name();
            }
    }
}

} // namespace
} // namespace glyphory
