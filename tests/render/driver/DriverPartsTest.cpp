// The renderer's pure parts: tall geometry, still names and times, narration layout and paths.

#include "render/driver/LessonComposer.h"
#include "render/driver/LessonRenderer.h"
#include "render/driver/NarrationMix.h"
#include "render/driver/Stills.h"
#include "render/tall/TallComposer.h"
#include "render/video/PixelBufferPool.h"
#include "render/video/RenderError.h"
#include "tests/support/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>

namespace glyphory::test {
namespace {

// Geometry on a 1080×1920 canvas. The result is dereferenced unchecked, which holds because the
// aspect is set to tall; a wide lesson gets no geometry, as the next test shows.
TallGeometry tall(TallLayout layout, TallStyle style, bool camera = true,
    SelfiePlacement p = SelfiePlacement::floor, double sizeScale = 1)
{
    TallComposer::GeometryInputs in;
    in.aspect = LessonAspect::tall;
    in.layout = layout;
    in.style = style;
    in.width = 1080;
    in.height = 1920;
    in.hasCamera = camera;
    in.sizeScale = sizeScale;
    in.placement = p;
    return *TallComposer::geometry(in);
}

TEST(TallComposerTest, GeometryOfEachLayout)
{
    // The aspect keeps its default here, so a valid size alone must not produce a tall geometry.
    TallComposer::GeometryInputs wide;
    wide.width = 1920;
    wide.height = 1080;
    EXPECT_FALSE(TallComposer::geometry(wide));

    const auto flatTop = tall(TallLayout::camTop, TallStyle::flat);
    EXPECT_EQ(flatTop.corner, 28);
    // A 36-point margin runs round everything: 1080 − 2 × 36 = 1008 wide. The camera ends at 36 +
    // 616 = 652, another 36 of gap puts the content at 688, and 688 + 1196 = 1884 leaves 36 at the
    // bottom.
    EXPECT_EQ(flatTop.cam, QRectF(36, 36, 1008, 616));
    EXPECT_EQ(flatTop.content, QRectF(36, 688, 1008, 1196));

    const auto bareBottom = tall(TallLayout::camBottom, TallStyle::bare);
    // Bare style has no margins, gap or rounding: the camera takes the bottom third, 640 of 1920,
    // and the content the 1280 above it.
    EXPECT_EQ(bareBottom.cam, QRectF(0, 1280, 1080, 640));
    EXPECT_EQ(bareBottom.content, QRectF(0, 0, 1080, 1280));
    EXPECT_EQ(bareBottom.corner, 0);

    const auto noCamera = tall(TallLayout::camTop, TallStyle::flat, false);
    EXPECT_FALSE(noCamera.cam);
    // Without a camera the content takes the whole area inside the margins, 1920 − 72 = 1848 high.
    EXPECT_EQ(noCamera.content, QRectF(36, 36, 1008, 1848));

    // floor is not a tall placement: the bubble goes top right, 324 points wide.
    const auto bubble = tall(TallLayout::bubble, TallStyle::flat);
    EXPECT_EQ(bubble.cam, QRectF(1080 - 36 - 324, 36, 324, 324));
    EXPECT_EQ(TallComposer::tallPlacement(SelfiePlacement::midLeft), SelfiePlacement::midLeft);
    // A placement that tall lessons do not have falls back to the top right edge, while midLeft
    // above passes through unchanged.
    EXPECT_EQ(TallComposer::tallPlacement(SelfiePlacement::seamTop), SelfiePlacement::edgeTopRight);
    // Moving the bubble to midLeft keeps its size and centres it vertically: (1920 − 324) / 2 =
    // 798.
    EXPECT_EQ(
        TallComposer::relaid(bubble, 1080, 1920, SelfiePlacement::midLeft, 1).cam, QRectF(36, 798, 324, 324));
}

TEST(TallComposerTest, BareSplitDrawsSeamAndCameraOnlyWithAPicture)
{
    // In this layout the content and the camera meet at y 1280, so the probes below sit on that
    // line and well to either side of it.
    const auto g = tall(TallLayout::camBottom, TallStyle::bare);
    RenderLayers layers;
    QImage base(1080, 1920, QImage::Format_ARGB32_Premultiplied);
    base.fill(QColor(200, 0, 0));
    layers.base = base;
    const auto without = TallComposer::image(layers, g, 1080, 1920, 1);
    ASSERT_TRUE(without);
    EXPECT_EQ(QColor(without->pixel(540, 1280)), QColor(11, 11, 14)); // no camera picture: no seam
    EXPECT_EQ(QColor(without->pixel(540, 600)), QColor(200, 0, 0));

    QImage selfie(64, 48, QImage::Format_ARGB32_Premultiplied);
    selfie.fill(QColor(0, 0, 200));
    layers.selfie = selfie;
    const auto with = TallComposer::image(layers, g, 1080, 1920, 1);
    ASSERT_TRUE(with);
    EXPECT_EQ(QColor(with->pixel(540, 1279)), QColor(Qt::white)); // the 2-point seam at y 1279…1281
    // Row 1600 is the middle of the camera area, 1280 + 640 / 2.
    EXPECT_EQ(QColor(with->pixel(540, 1600)), QColor(0, 0, 200));
    EXPECT_EQ(QColor(with->pixel(540, 1200)), QColor(200, 0, 0));
}

TEST(TallComposerTest, ShadowIsOneBlurredOffsetCopyAtTheSettingsOpacity)
{
    // A 200-point square's shadow alone, on a clear picture, at 1 and 2 pixels per point.
    for (const double scale : { 1.0, 2.0 }) {
        SCOPED_TRACE(scale);
        // The square covers 200 to 400 of 600 points, which leaves 200 clear points on each side
        // for the offset and the blur to fade out in.
        const int side = int(600 * scale);
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // The path is given in points and the painter scales it. The scale is also passed to
        // drawShadow, and the checks below expect the offset and blur to grow with it.
        painter.scale(scale, scale);
        QPainterPath square;
        square.addRect(QRectF(200, 200, 200, 200));
        TallComposer::drawShadow(painter, square, ShadowSettings::standard, scale);
        painter.end();

        // Expected values in pixels: at scale 2 the offset is 20 and sigma 24. The peak alpha is
        // 0.45 × 255 = 114.75 at either scale.
        const double offset = 10 * scale, sigma = 12 * scale, peak = 0.45 * 255;
        // A column through the middle of the square is 100 points from its left and right edges,
        // over eight sigmas, so only the top and bottom edges shape the profile.
        const int x = int(300 * scale);
        const auto alpha = [&](double y) { return double(qAlpha(image.pixel(x, int(std::floor(y))))); };
        EXPECT_NEAR(alpha(300 * scale + offset), peak, 2); // the middle: full shadow opacity
        // Each edge is a Gaussian ramp centred on the edge moved down by the offset.
        for (const double edge : { 200 * scale + offset, 400 * scale + offset }) {
            // A blurred straight edge passes through half its height at the edge itself, here
            // about 57 of 115.
            EXPECT_NEAR(alpha(edge), peak / 2, 0.08 * peak) << edge;
            // One sigma away from the square: upwards for the top edge (210 − 12 = 198 at scale
            // 1), downwards for the bottom one (410 + 12 = 422).
            const double outside = edge < 300 * scale ? edge - sigma : edge + sigma;
            EXPECT_NEAR(alpha(outside), 0.159 * peak, 0.05 * peak) << edge; // 1 − Φ(1)
        }
        // Four sigmas out the Gaussian tail is about 0.00003 of the peak, far less than one alpha
        // level.
        EXPECT_EQ(alpha(400 * scale + offset + 4 * sigma), 0);
        // Soft: no row jumps by more than the Gaussian's steepest step (peak / (σ √2π)) allows.
        double steepest = 0;
        for (int y = 1; y < side; ++y)
            steepest = std::max(steepest, std::abs(alpha(y) - alpha(y - 1)));
        // 2.5066 is √2π. At scale 1 the steepest step is 114.75 / (12 × 2.5066) ≈ 3.8, so the
        // limit is about 6; the added 1 allows for alpha being whole numbers. An unblurred edge
        // would jump by about 115.
        EXPECT_LT(steepest, 1.3 * peak / (sigma * 2.5066) + 1);
    }

    // No opacity: nothing drawn.
    QImage clear(200, 200, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so without this fill the zero alpha checked at the
    // end would prove nothing.
    clear.fill(Qt::transparent);
    QPainter painter(&clear);
    QPainterPath square;
    square.addRect(QRectF(50, 50, 100, 100));
    TallComposer::drawShadow(painter, square, ShadowSettings { 0.5, 0, 0.5 }, 1);
    painter.end();
    EXPECT_EQ(qAlpha(clear.pixel(100, 100)), 0);
}

TEST(TallComposerTest, StageSwipeSlidesTheOutgoingPictureOutAndTheCurrentOneIn)
{
    const auto g = tall(TallLayout::camTop, TallStyle::bare, false);
    RenderLayers layers;
    layers.layout.photoPane = QRectF(0, 0, 1080, 1920);
    QImage base(1080, 1920, QImage::Format_ARGB32_Premultiplied);
    base.fill(QColor(0, 0, 200));
    layers.base = base;
    StageSwipe swipe;
    // A quarter of 1080 is 270: the outgoing picture then covers x −270 to 810 and the incoming
    // one starts at 810.
    swipe.progress = 0.25;
    swipe.from = QImage(100, 100, QImage::Format_ARGB32_Premultiplied);
    swipe.from.fill(QColor(0, 160, 0));
    swipe.fromRect = QRectF(0, 0, 1080, 1920);
    StrokeLayer ink;
    ink.image = QImage(10, 10, QImage::Format_ARGB32_Premultiplied);
    ink.image.fill(QColor(220, 0, 0));
    // If this ink were drawn with the slide it would land at x 130 to 330, so the probe at x 230,
    // y 950 would hit its middle and read red instead of green.
    ink.rect = QRectF(400, 900, 200, 100); // on the outgoing picture
    swipe.fromStrokes = { ink };
    layers.swipe = swipe;
    const auto image = TallComposer::image(layers, g, 1080, 1920, 1);
    ASSERT_TRUE(image);
    // The outgoing picture has moved left by a quarter of the pane, without its ink planes.
    EXPECT_EQ(QColor(image->pixel(400 - 270 + 100, 950)), QColor(0, 160, 0));
    EXPECT_EQ(QColor(image->pixel(100, 300)), QColor(0, 160, 0));
    EXPECT_EQ(QColor(image->pixel(805, 300)), QColor(0, 160, 0)); // the seam at 810
    EXPECT_EQ(QColor(image->pixel(1000, 300)), QColor(0, 0, 200)); // the incoming picture
}

TEST(LessonComposerTest, BufferFailuresNameTheirFrame)
{
    ComposerSetup setup;
    setup.canvas = RenderCanvas { 1080, 1920, 30, 1 };
    LessonDrawing drawing;
    // The three drawing stubs do nothing and report success, which leaves the buffer as the only
    // thing that can fail.
    drawing.layers = [](const FrameState&, const RenderCanvas&) { return RenderLayers {}; };
    drawing.wide = [](const RenderLayers&, PixelBuffer&, const RenderCanvas&, bool, double) { return true; };
    drawing.ink = [](const FrameState&, QPainter&, const RenderCanvas&) {};
    LessonComposer composer(setup, drawing);
    FrameState state;
    state.tall = tall(TallLayout::camTop, TallStyle::flat, false);
    PixelBuffer unusable(0, 0); // no memory to draw into
    // Returns the error's message, or "(drawn)" when nothing was thrown, so a missing failure
    // shows up as a plain string mismatch. Other exception types pass through and fail the test.
    const auto failure = [](const std::function<void()>& draw) {
        try {
            draw();
        } catch (const RenderError& e) {
            EXPECT_EQ(e.kind(), RenderError::Kind::buffer);
            return e.message();
        }
        return std::string("(drawn)");
    };
    EXPECT_EQ(failure([&] { composer.composite(state, 7, unusable); }), "tall composite failed at frame 7");
    EXPECT_EQ(failure([&] { composer.drawInk(state, 9, unusable); }), "context over ink buffer at frame 9");
}

TEST(StillsTest, TimesSnapToTheFrameGridAndBadTimesFail)
{
    // Times round to the nearest frame: 1.016 × 30 = 30.48 gives frame 30, at 1.00 s, while 1.017
    // × 30 = 30.51 gives frame 31, at 1.033 s, written as 1.03.
    EXPECT_EQ(Stills::fileName(Stills::snapped(1.016, 30)), "frame-1.00.png");
    EXPECT_EQ(Stills::fileName(Stills::snapped(1.017, 30)), "frame-1.03.png");
    EXPECT_EQ(Stills::fileName(Stills::snapped(2.5, 30)), "frame-2.50.png");
    EXPECT_EQ(Stills::shortest(2.5), "2.5");
    // A whole number keeps one decimal, so the text is "3.0" and not "3".
    EXPECT_EQ(Stills::shortest(3.0), "3.0");
    // 1e300 is finite, but its frame number would not fit any integer type, so it has to fail like
    // NaN and infinity do.
    for (const double bad : { std::nan(""), HUGE_VAL, 1e300 }) {
        try {
            Stills::snapped(bad, 30);
            ADD_FAILURE() << bad;
        } catch (const RenderError& e) {
            EXPECT_EQ(e.kind(), RenderError::Kind::failed);
            EXPECT_EQ(e.message().rfind("stage compositor failed at ", 0), 0u) << e.message();
        }
    }
}

// Takes the length before the source start, the reverse of AudioClip's own order, so that clips
// playing from the beginning of their file can leave the last argument out.
media::AudioClip clip(const char* file, double at, double length, double sourceStart = 0)
{
    return media::AudioClip { file, at, sourceStart, length, 1 };
}

TEST(NarrationMixTest, LaterSegmentWinsWhereTheyOverlap)
{
    // b starts inside a and ends before it: a is cut around b. c, listed last, starts before b.
    const auto placed = NarrationMix::laterWins({ clip("a", 0, 10), clip("b", 4, 2), clip("c", 1, 2) });
    // Later means further down the list, not later in time. b (4–6) splits a (0–10) into 0–4 and
    // 6–10, then c (1–3) splits the first piece into 0–1 and 3–4. Each remaining piece of a moves
    // its source start along with its time, so the one at 6 plays from 6 seconds into the file.
    // The result is ordered by time.
    const std::vector<media::AudioClip> expected {
        clip("a", 0, 1),
        clip("c", 1, 2),
        clip("a", 3, 1, 3),
        clip("b", 4, 2),
        clip("a", 6, 4, 6),
    };
    EXPECT_EQ(placed, expected);
    // Out of order without overlap: each keeps its own time.
    EXPECT_EQ(NarrationMix::laterWins({ clip("x", 5, 1), clip("y", 0, 1) }),
        (std::vector<media::AudioClip> { clip("y", 0, 1), clip("x", 5, 1) }));
}

TEST(NarrationMixTest, PathsFollowTheSafeRuleAndTheTypedCacheFlag)
{
    TempDir dir;
    const auto bundle = dir / "L.glyphory";
    std::filesystem::create_directories(bundle / "audio");
    writeFile(bundle / "audio" / "n.wav", "x");
    // This file really exists, so the refusals below come from the path rule and not from a
    // missing file.
    writeFile(dir / "outside.wav", "x");
    using O = NarrationSegment::Origin;
    EXPECT_EQ(NarrationMix::resolve({ "audio/n.wav", 0, O::lesson }, bundle), bundle / "audio/n.wav");
    // A lesson cannot name a file outside its bundle, absolute or by climbing out.
    EXPECT_FALSE(NarrationMix::resolve({ (dir / "outside.wav").string(), 0, O::lesson }, bundle));
    EXPECT_FALSE(NarrationMix::resolve({ "../outside.wav", 0, O::lesson }, bundle));
    // The renderer's own cache files are absolute by their flag, not by their text.
    EXPECT_EQ(NarrationMix::resolve({ (dir / "outside.wav").string(), 0, O::renderCache }, bundle),
        dir / "outside.wav");
    // The same text that resolves for a lesson is refused here: a cache path has to be absolute
    // and is not looked up in the bundle.
    EXPECT_FALSE(NarrationMix::resolve({ "audio/n.wav", 0, O::renderCache }, bundle));

    // Segments that leave the origin out are held to the lesson's rule, as the refused climb on
    // the next line shows.
    EXPECT_TRUE(LessonRenderer::checkNarration({ "audio/n.wav", 0 }, bundle));
    EXPECT_FALSE(LessonRenderer::checkNarration({ "../outside.wav", 0 }, bundle));
    // A path that resolves is not enough: an existing file with no bytes is turned down too.
    writeFile(bundle / "audio" / "empty.wav", "");
    EXPECT_FALSE(LessonRenderer::checkNarration({ "audio/empty.wav", 0 }, bundle));
}

} // namespace
} // namespace glyphory::test
