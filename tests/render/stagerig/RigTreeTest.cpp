// The rig's tree, its overlay textures, and the compositor's frame entry points and rules.

#include "render/stage/DepthCompositor.h"
#include "render/stage/rig/RowPool.h"
#include "render/stage/rig/StageRig.h"
#include "render/video/PixelBufferPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace glyphory;

namespace {

// Collects the names of the direct children in sublayer order and goes no deeper, so comparing the
// result with a list checks both which layers are there and how they are stacked.
std::vector<std::string> names(const RigLayer* layer)
{
    std::vector<std::string> out;
    for (const RigLayer* l : layer->sublayers())
        out.push_back(l->name());
    return out;
}

// Sets width, height and scale and leaves the other fields of RenderCanvas at their defaults. The
// sizes are in points, which the 1921-point case below depends on.
RenderCanvas canvas(std::int64_t w, std::int64_t h, double scale = 1)
{
    RenderCanvas c;
    c.width = w;
    c.height = h;
    c.scale = scale;
    return c;
}

} // namespace

// Builds one rig of each kind from the same pool and compares their layer lists. In the clean rig
// cardPose, swipePose and loupePose sit under cleanCard, a child of the root; in the plain rig
// they are children of the world, and the root has no cleanCard.
TEST(StageRigTree, CleanAndPlainRigsPlaceTheCardGroupAsBuilt)
{
    RowPool pool(1);
    auto plain = StageRig::make(false, { 320, 180 }, 1, pool);
    auto clean = StageRig::make(true, { 320, 180 }, 1, pool);
    // Stops the test here if either rig is missing, since the lines below dereference both.
    ASSERT_TRUE(plain && clean);
    EXPECT_EQ(
        names(plain->root), (std::vector<std::string> { "world", "overlay", "cleanNotes", "presenter" }));
    EXPECT_EQ(names(clean->root),
        (std::vector<std::string> { "world", "overlay", "cleanCard", "cleanNotes", "presenter" }));
    EXPECT_EQ(names(plain->world),
        (std::vector<std::string> { "flatBase", "flatNotes", "photoInkSheet", "reflectionPose",
            "notesReflectionPose", "selfieReflectionPose", "selfieGlowPose", "glowPose", "cardPose",
            "swipePose", "loupePose", "flatLoupe", "flatSelfie" }));
    EXPECT_EQ(names(clean->cleanCard), (std::vector<std::string> { "cardPose", "swipePose", "loupePose" }));
    EXPECT_TRUE(clean->canvasPose->isTransformLayer());
    EXPECT_TRUE(clean->canvasPose->hidden);
    EXPECT_EQ(plain->card->transform, flipY());
    EXPECT_TRUE(plain->selfie->masksToBounds);

    // The stroke pool only grows; new poses go directly below loupePose.
    plain->ensureStrokeLayers(3);
    // Asking for 2 after 3 must leave all three poses in place.
    plain->ensureStrokeLayers(2);
    EXPECT_EQ(plain->strokePoses.size(), 3u);
    plain->ensureStrokeLayers(5);
    ASSERT_EQ(plain->strokePoses.size(), 5u);
    const auto& world = plain->world->sublayers();
    // Positions are counted back from loupePose, so the check doesn't depend on how many layers
    // come before it. With five strokes, the newest is one place below, the oldest five below, and
    // swipePose, which used to be its direct neighbour, six below.
    const auto loupeAt = std::find(world.begin(), world.end(), plain->loupePose) - world.begin();
    EXPECT_EQ(world[size_t(loupeAt - 1)], plain->strokePoses[4]);
    EXPECT_EQ(world[size_t(loupeAt - 5)], plain->strokePoses[0]);
    EXPECT_EQ(world[size_t(loupeAt - 6)], plain->swipePose);
}

// Checks the generated textures at one stage size. The vignette matches the stage exactly, while
// the grain is 64 pixels larger in both directions: 1920 + 64 = 1984 and 1080 + 64 = 1144.
TEST(StageRigTree, OverlayTexturesHaveTheirSizesAndValues)
{
    RowPool pool(2);
    auto rig = StageRig::make(false, { 1920, 1080 }, 1, pool);
    ASSERT_TRUE(rig);
    EXPECT_EQ(rig->texture.size(), QSize(1920, 1080));
    EXPECT_EQ(rig->vignette->contents.size(), QSize(1920, 1080));
    EXPECT_EQ(rig->grain->contents.size(), QSize(1984, 1144));

    const QImage grain = rig->grain->contents;
    // QImage::pixel undoes the premultiplication, which would turn the next pixel's stored (9, 9,
    // 9, 9) into white with alpha 9. That one is therefore read raw from the scan line, to check
    // the stored bytes themselves.
    EXPECT_EQ(grain.pixel(0, 0), qRgba(0, 0, 0, 5));
    // Premultiplied (9, 9, 9, 9) is white at 9/255 coverage.
    const QRgb second = reinterpret_cast<const QRgb*>(grain.constScanLine(0))[1];
    EXPECT_EQ(second, 0x09090909u);

    const QImage v = rig->vignette->contents;
    // The middle must be fully clear and the corners darkest. 0.55 * 255 is 140.25, so with the
    // tolerance of 3 a corner alpha from 138 to 143 passes.
    EXPECT_EQ(qAlpha(v.pixel(960, 540)), 0);
    for (const QPoint corner : { QPoint(0, 0), QPoint(1919, 0), QPoint(0, 1079), QPoint(1919, 1079) })
        EXPECT_NEAR(qAlpha(v.pixel(corner)), 0.55 * 255, 3);
}

// Follows the rig pointer through a series of renders on one compositor. The order matters, as
// each expectation depends on which rigs the earlier renders made.
TEST(StageRigTree, RigIsReusedUntilSizeScaleOrCleanFlagChanges)
{
    RowPool pool(1);
    DepthCompositor compositor(false, pool);
    RenderLayers layers;
    ASSERT_TRUE(compositor.render(layers, canvas(64, 36), 1.0));
    StageRig* first = compositor.currentRig();
    // Setting webCard is enough to switch the compositor to a clean rig, at an unchanged size and
    // scale.
    layers.webCard = true;
    ASSERT_TRUE(compositor.render(layers, canvas(64, 36), 1.0));
    StageRig* second = compositor.currentRig();
    EXPECT_NE(first, second);
    EXPECT_TRUE(second->clean);
    // Nothing has changed since the last render, so the same rig must come back.
    ASSERT_TRUE(compositor.render(layers, canvas(64, 36), 1.0));
    EXPECT_EQ(compositor.currentRig(), second);

    // A zero-width canvas gives nothing and leaves the rig alone.
    EXPECT_FALSE(compositor.render(layers, canvas(0, 36), 1.0));
    EXPECT_EQ(compositor.currentRig(), second);

    // Back to the other flag: its rig was kept. A new size makes a new one.
    layers.webCard = false;
    ASSERT_TRUE(compositor.render(layers, canvas(64, 36), 1.0));
    EXPECT_EQ(compositor.currentRig(), first);
    EXPECT_FALSE(first->clean);
    // The clean flag is the same as in the previous render, so the width of 80 alone must bring
    // the new rig.
    ASSERT_TRUE(compositor.render(layers, canvas(80, 36), 1.0));
    EXPECT_NE(compositor.currentRig(), first);
    EXPECT_NE(compositor.currentRig(), second);
}

// Tries the buffer entry point with views that are each wrong in one way, then with a good one.
// The refusals come first because they are judged by the 0xAB fill still being whole, and the
// successful render at the end overwrites it.
TEST(DepthCompositorBuffer, RefusesEveryBufferItCannotFillWithoutWriting)
{
    RowPool pool(1);
    DepthCompositor compositor(false, pool);
    RenderLayers layers;
    const RenderCanvas c = canvas(64, 36);

    // Guard bytes on both sides of a tight 64 x 36 buffer show any stray write.
    const int rowBytes = 64 * 4;
    // 64 * 4 * 36 = 9216 bytes of pixels with 4096 guard bytes before and after, 17408 in all.
    std::vector<std::uint8_t> memory(size_t(rowBytes) * 36 + 2 * 4096, 0xAB);
    std::uint8_t* start = memory.data() + 4096;
    // The one view that matches the canvas in every field. The cases below copy it and change a
    // single field, so a refusal can be put down to that field.
    FrameBufferView good { start, 64, 36, rowBytes, std::int64_t(rowBytes) * 36, PixelBuffer::kPixelFormat,
        4 };
    // Scans the pixel area as well as the guards, so a refusal that came after part of the frame
    // was drawn would also fail.
    const auto untouched
        = [&] { return std::all_of(memory.begin(), memory.end(), [](std::uint8_t b) { return b == 0xAB; }); };

    struct Case {
        const char* what;
        FrameBufferView view;
    };
    std::vector<Case> cases;
    auto narrow = good;
    narrow.width = 63;
    cases.push_back({ "one pixel narrower", narrow });
    auto otherFormat = good;
    otherFormat.pixelFormat = 0x52474241u; // 'RGBA'
    cases.push_back({ "another pixel format", otherFormat });
    auto threeBytes = good;
    threeBytes.bytesPerPixel = 3;
    cases.push_back({ "three bytes per pixel", threeBytes });
    auto shortRows = good;
    shortRows.bytesPerRow = rowBytes - 4;
    cases.push_back({ "rows shorter than a row of pixels", shortRows });
    auto small = good;
    // One byte less than 256 * 36 = 9216, the smallest amount that holds all the rows.
    small.byteCount = std::int64_t(rowBytes) * 36 - 1;
    cases.push_back({ "memory one byte short", small });
    auto none = good;
    none.data = nullptr;
    cases.push_back({ "no memory", none });
    for (const Case& k : cases) {
        EXPECT_FALSE(compositor.render(layers, k.view, c, false, 1.0)) << k.what;
        EXPECT_TRUE(untouched()) << k.what;
    }

    // A 1921-point canvas has a 1921-pixel rig but a 1922-pixel canvas: refused, nothing drawn.
    const RenderCanvas odd = canvas(1921, 2);
    // The view has the canvas's 1922 pixels and enough memory for both rows, so its own size is no
    // ground for refusal; the mismatch with the rig is.
    std::vector<std::uint8_t> wide(size_t(1922) * 4 * 2, 0xAB);
    FrameBufferView oddView { wide.data(), 1922, 2, 1922 * 4, std::int64_t(wide.size()),
        PixelBuffer::kPixelFormat, 4 };
    EXPECT_FALSE(compositor.render(layers, oddView, odd, false, 1.0));
    EXPECT_TRUE(std::all_of(wide.begin(), wide.end(), [](std::uint8_t b) { return b == 0xAB; }));
    // The same canvas works when the compositor makes the image itself, and the result has the
    // rig's width of 1921.
    const auto image = compositor.render(layers, odd, 1.0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(1921, 2));

    EXPECT_TRUE(compositor.render(layers, good, c, false, 1.0));
    // The stage colour (11, 11, 14), blue byte first, under the faint grain at the centre.
    const std::uint8_t* centre = start + 18 * rowBytes + 32 * 4;
    // Bytes 0 and 2 of the centre pixel are blue and red. The tolerance of 12 leaves room for the
    // grain, so blue may lie between 2 and 26.
    EXPECT_NEAR(centre[0], 14, 12);
    EXPECT_NEAR(centre[2], 11, 12);
    EXPECT_EQ(centre[3], 255);
    // The last guard byte before the pixels and, at 4096 + 9216 = 13312, the first one after them.
    EXPECT_EQ(memory[4095], 0xAB);
    EXPECT_EQ(memory[4096 + size_t(rowBytes) * 36], 0xAB);
}

TEST(DepthCompositorRules, StageColourTextAndSteppedFrameIndex)
{
    struct Case {
        std::optional<std::string> text;
        std::optional<QColor> colour;
    };
    // Six hex digits are needed once the # signs at either end are gone; three or eight digits
    // give no colour. In the first case 1A, 2B and 3C are 26, 43 and 60.
    const std::vector<Case> cases = {
        { "#1A2B3C", QColor(26, 43, 60) },
        { "1a2b3c", QColor(26, 43, 60) },
        { "#FFF", std::nullopt },
        { "#1A2B3C4D", std::nullopt },
        { "##00FF00##", QColor(0, 255, 0) },
        { "#", std::nullopt },
        { "#12345G", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const Case& k : cases)
        EXPECT_EQ(StageEffects::parseColour(k.text), k.colour) << k.text.value_or("(none)");

    RowPool pool(1);
    DepthCompositor compositor(false, pool);
    // Asked twice with the same text, so that an answer which changed after the first call would
    // show.
    EXPECT_EQ(compositor.effects().stageColour(std::string("#102030")), QColor(16, 32, 48));
    EXPECT_EQ(compositor.effects().stageColour(std::string("#102030")), QColor(16, 32, 48));
    EXPECT_EQ(compositor.effects().stageColour(std::nullopt), std::nullopt);

    // The values fit rounding to the nearest frame and then stepping down to a multiple of 3, or
    // of 2 when the flag is true. 30 * 0.29 = 8.7 rounds to 9, which stays 9 or becomes 8; frame 8
    // becomes 6 or stays 8.
    EXPECT_EQ(steppedFrameIndex(30, false, 0.29), 9);
    EXPECT_EQ(steppedFrameIndex(30, true, 0.29), 8);
    EXPECT_EQ(steppedFrameIndex(1, true, 7), 6);
    EXPECT_EQ(steppedFrameIndex(1, false, 8), 6);
    EXPECT_EQ(steppedFrameIndex(1, true, 8), 8);
}

TEST(DepthCompositorRules, PageSwipeSlidesTheOutgoingPageLeft)
{
    RowPool pool(1);
    // Each page is the stage colour of its own layers; a pose paints nothing else.
    DepthCompositor compositor(false, pool,
        [](StageEffects& c, StageRig& rig, const RenderLayers& layers, const RenderCanvas&, double) {
            // Both pages pass through this pose with their own layers, so the colour of a pixel
            // tells which page it came from.
            rig.pixelRoot->backgroundColor
                = c.stageColour(layers.stageBackground).value_or(defaultStageColour());
            // The pixels are compared exactly below, so no overlay may tint them.
            rig.overlay->hidden = true;
        });
    RenderLayers from;
    from.stageBackground = "#FF0000";
    RenderLayers to;
    to.stageBackground = "#0000FF";
    const RenderCanvas c = canvas(40, 20);
    for (double progress : { 0.0, 0.5 }) {
        // `to` is the incoming page and carries the outgoing one inside its swipe. A fresh
        // PageSwipe replaces the last one on each turn.
        to.pageSwipe = std::make_shared<PageSwipe>(from, progress);
        const auto image = compositor.render(to, c, 1.0);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->size(), QSize(40, 20));
        // Column 2 is near the left edge and column 37 near the right. At 0.0 both are still red;
        // at 0.5 the red page has moved left, still covering column 2 but leaving column 37 to the
        // blue one. A slide to the right would swap the two colours.
        EXPECT_EQ(image->pixel(2, 10), qRgb(255, 0, 0)) << progress;
        EXPECT_EQ(image->pixel(37, 10), progress == 0 ? qRgb(255, 0, 0) : qRgb(0, 0, 255)) << progress;
    }
}
