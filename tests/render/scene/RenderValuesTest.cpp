// The frame, layer, canvas and option values: pixel sizes, exact equality for cache keys,
// defaults, and the options' refusals and clamps.

#include "render/scene/RenderCanvas.h"
#include "render/scene/RenderLayers.h"
#include "render/scene/RenderOptions.h"
#include "render/scene/RenderReport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace glyphory {
namespace {

// Pins the value types and small numeric rules that rendering relies on. Types that serve as keys
// are built twice or altered in one field, then compared and put through std::hash or an
// unordered_set, whose size shows which values merge. The numeric rules run through tables of
// input and expected result, with out-of-range and NaN rows beside ordinary ones. The helpers
// layout() and stroke() return a fresh but equal value at each call, so a test can change one copy
// and compare it with an untouched one. The tests share no mutable state.
TEST(RenderCanvas, PixelSidesAreEvenAndAtLeastTwo)
{
    struct Case {
        std::int64_t points;
        double scale;
        std::int64_t pixels;
    };
    // Scaling comes first, then rounding up to an even side, then the floor of 2: 101 x 1.5 =
    // 151.5 gives 152, 1001 gives 1002, and zero or negative points end at 2.
    const Case cases[] = {
        { 1920, 1, 1920 },
        { 1080, 1, 1080 },
        { 1001, 1, 1002 },
        { 1, 1, 2 },
        { 0, 1, 2 },
        { 100, 1.5, 150 },
        { 101, 1.5, 152 },
        { -50, 1, 2 },
        { 3, 0.5, 2 },
        { 1080, 2, 2160 },
    };
    for (const auto& c : cases) {
        const RenderCanvas canvas { c.points, c.points, 30, c.scale };
        EXPECT_EQ(canvas.pixelWidth(), c.pixels) << c.points << " at " << c.scale;
        EXPECT_EQ(canvas.pixelHeight(), c.pixels) << c.points << " at " << c.scale;
    }
}

TEST(RenderCanvas, AbsurdScalesAreRefusedNotWrapped)
{
    // Infinity and NaN have no integer value and 1e300 overflows 64 bits. A scale of 40 is finite
    // and would fit an integer, yet 1920 x 40 = 76800 pixels is refused as too large.
    const double bad[] = { std::numeric_limits<double>::infinity(), std::nan(""), 1e300, 40 };
    for (const double scale : bad) {
        const RenderCanvas canvas { 1920, 1080, 30, scale };
        EXPECT_THROW((void)canvas.pixelWidth(), CanvasSizeError) << scale;
    }
    // 16384 x 2 = 32768 is still accepted, so the limit must not be lowered beneath that side.
    EXPECT_EQ((RenderCanvas { 16384, 2, 30, 2 }.pixelWidth()), 32768);
}

TEST(RenderCanvas, EqualityAndHashCoverEveryField)
{
    const RenderCanvas a { 1920, 1080, 30, 1 };
    EXPECT_EQ(a, (RenderCanvas { 1920, 1080, 30, 1 }));
    EXPECT_NE(a, (RenderCanvas { 1920, 1080, 60, 1 }));
    EXPECT_NE(a, (RenderCanvas { 1920, 1080, 30, 2 }));
    // 0.0 and -0.0 compare equal but differ in their bits, so a hash taken from the raw bits would
    // break the rule that equal keys hash alike.
    EXPECT_EQ(std::hash<RenderCanvas> {}(RenderCanvas { 10, 10, 30, 0.0 }),
        std::hash<RenderCanvas> {}(RenderCanvas { 10, 10, 30, -0.0 }));
}

PaneLayout layout()
{
    // The two panes split a 1920 x 1080 canvas at x = 960.
    return PaneLayout { QRectF(0, 0, 960, 1080), QRectF(960, 0, 960, 1080), std::nullopt,
        QRectF(980, 20, 920, 1040), 0.75, false, 0 };
}

TEST(PaneLayout, ComparesExactlyAndKeysCaches)
{
    PaneLayout hidden = layout();
    hidden.notesHiddenProgress = 0.5;
    EXPECT_EQ(layout(), layout());
    EXPECT_NE(layout(), hidden);

    // QRectF's own comparison is fuzzy; cache keys must not merge rectangles a hair apart.
    PaneLayout nudged = layout();
    // Doubles near 960 lie about 1e-13 apart, so adding 1e-9 survives rounding and really yields
    // another width.
    nudged.photoPane = QRectF(0, 0, 960 + 1e-9, 1080);
    EXPECT_NE(layout(), nudged);

    PaneLayout withPhoto = layout();
    withPhoto.photoRect = QRectF(0, 0, 1, 1);
    EXPECT_NE(layout(), withPhoto);

    // Four values go in and three stay: the two plain layouts merge, while the hidden and photo
    // variants each keep an entry.
    std::unordered_set<PaneLayout> keys { layout(), layout(), hidden, withPhoto };
    EXPECT_EQ(keys.size(), 3u);
}

TEST(RectScaling, NormalisesThenScales)
{
    EXPECT_TRUE(sameRect(scaled(QRectF(10, 20, 30, 40), 2), QRectF(20, 40, 60, 80)));
    // A negative size names the same rectangle from its opposite corner: (40, 60, -30, -40)
    // normalises to (10, 20, 30, 40), which doubles to (20, 40, 60, 80).
    EXPECT_TRUE(sameRect(scaled(QRectF(40, 60, -30, -40), 2), QRectF(20, 40, 60, 80)));
}

// The id is fixed rather than random, because the key tests below need strokes from separate calls
// to compare equal.
Stroke stroke()
{
    return Stroke::make(*Uuid::parse("00000000-0000-0000-0000-000000000001"), Uuid {},
        { { 0.5, 1, 2, 0.5, {}, {} }, { 1.0, 3, 4, 0.5, {}, {} } }, ColourRole::neutral, InkStyle {},
        StrokeOrigin::iPadApp, false, PhotoPane {});
}

TEST(VisibleStroke, ProgressAndAgeAreKeyParts)
{
    const VisibleStroke half { stroke(), 0.5, 0 };
    const VisibleStroke done { stroke(), 1, 0 };
    EXPECT_NE(half, done);
    EXPECT_EQ(half, (VisibleStroke { stroke(), 0.5, 0 }));
    // The third entry is built separately but equals the first, so it must find that entry through
    // both hash and equality.
    std::unordered_set<VisibleStroke> keys { half, done, VisibleStroke { stroke(), 0.5, 0 } };
    EXPECT_EQ(keys.size(), 2u);

    VideoFrameKey a { stroke().id, 3 };
    EXPECT_NE(a, (VideoFrameKey { stroke().id, 4 }));
    EXPECT_EQ(std::unordered_set<VideoFrameKey>({ a, a }).size(), 1u);
}

TEST(FrameState, DefaultsOfTheUnsetFields)
{
    // Only t and layout are named; every other field takes the default its type declares, which is
    // what the checks below read.
    const FrameState f { .t = 2, .layout = layout() };
    EXPECT_TRUE(sameRect(f.photoContent, QRectF(0, 0, 1, 1)));
    EXPECT_TRUE(f.viewportMotion.empty());
    EXPECT_TRUE(f.noteViewportMotion.empty());
    EXPECT_EQ(f.stageStyle, StageStyle::openBook);
    EXPECT_EQ(f.selfiePlacement, SelfiePlacement::edgeBottomLeft);
    EXPECT_EQ(f.selfieSize, SelfieSize::medium);
    EXPECT_EQ(f.cardShadow, ShadowSettings::standard);
    EXPECT_EQ(f.inkShadow, ShadowSettings::standard);
    EXPECT_FALSE(f.tall);
    EXPECT_FALSE(f.stageBackground);
    EXPECT_FALSE(f.videoFrame);
}

// A frame cannot contain another frame by value, so the one being left is held through a shared
// pointer to const. Copying the newer frame copies that pointer, and the older frame stays
// reachable from the copy.
TEST(FrameState, ASwipeCarriesTheFrameItLeaves)
{
    FrameState before { .t = 4.9999, .layout = layout() };
    before.sourceID = stroke().id;
    FrameState after { .t = 5.4, .layout = layout() };
    after.swipe = Swipe { 0.5, 1.2, std::make_shared<const SwipeSource>(before) };
    FrameState copy = after;
    ASSERT_TRUE(copy.swipe);
    // Exact comparison is right here: the time is only stored and read back, never computed.
    EXPECT_EQ(copy.swipe->from->frame.t, 4.9999);
    EXPECT_EQ(copy.swipe->from->frame.sourceID, stroke().id);

    RenderLayers outgoing { .t = 4.9, .layout = layout() };
    RenderLayers layers { .t = 5.4, .layout = layout() };
    layers.pageSwipe = std::make_shared<const PageSwipe>(outgoing, 0.25);
    EXPECT_EQ(layers.pageSwipe->from.t, 4.9);
    EXPECT_EQ(layers.stageStyle, StageStyle::openBook);
    EXPECT_FALSE(layers.mediaWindowImage);
}

TEST(TransitionPhase, EqualityHashAndKindNames)
{
    const TransitionPhase a { TransitionPhase::Kind::photoSwitch, 3, -0.5, stroke().id, Uuid {} };
    TransitionPhase b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<TransitionPhase> {}(a), std::hash<TransitionPhase> {}(b));
    // An absent id must differ from a present one, so equality has to look at whether the optional
    // is set.
    b.toSourceID.reset();
    EXPECT_NE(a, b);
    EXPECT_EQ(json::enumFromRaw<TransitionPhase::Kind>("photoSwitch"), TransitionPhase::Kind::photoSwitch);
    EXPECT_EQ(json::enumFromRaw<TransitionPhase::Kind>("chapter"), TransitionPhase::Kind::chapter);
    // Raw names are case-sensitive. An unknown spelling gives an empty result instead of a
    // fallback kind.
    EXPECT_FALSE(json::enumFromRaw<TransitionPhase::Kind>("Chapter"));
    // decode reads JSON text, hence the inner quotes; enumFromRaw takes the bare name.
    EXPECT_EQ(json::decode<TransitionPhase::Kind>(R"("chapter")"), TransitionPhase::Kind::chapter);
}

TEST(SwipeEasing, CurveValues)
{
    using E = Swipe::Easing;
    struct Case {
        E curve;
        double x;
        double value;
    };
    // The cubic rows can be checked by hand: easeIn is 0.5³ = 0.125, easeOut 1 - 0.5³ = 0.875,
    // easeInOut at a quarter 4 x 0.25³ = 0.0625. The spring overshoots, so results above 1 are
    // legal inside the range, and NaN counts as 0.
    const Case cases[] = {
        { E::linear, 0.5, 0.5 },
        { E::easeIn, 0.5, 0.125 },
        { E::easeOut, 0.5, 0.875 },
        { E::easeInOut, 0.5, 0.5 },
        { E::easeInOut, 0.25, 0.0625 },
        { E::smootherstep, 0.5, 0.5 },
        { E::spring, 0.5, 0.842539 },
        { E::spring, 0.75, 1.023635 },
        { E::linear, std::nan(""), 0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(easing::apply(c.curve, c.x), c.value, 1e-6) << json::rawValue(c.curve) << " at " << c.x;
    // Outside 0 to 1 the input is clamped, so each curve, the overshooting spring included, starts
    // at 0 and rests at 1.
    for (const E curve : json::allCases<E>()) {
        EXPECT_EQ(easing::apply(curve, -0.5), 0) << json::rawValue(curve);
        EXPECT_NEAR(easing::apply(curve, 1.5), 1, 1e-12) << json::rawValue(curve);
        EXPECT_NEAR(easing::apply(curve, 1), 1, 1e-12) << json::rawValue(curve);
    }
    // Adding a curve breaks this count, a reminder to give it a row in the table above.
    EXPECT_EQ(json::allCases<E>().size(), 6u);
    EXPECT_FALSE(json::enumFromRaw<E>("Spring"));
}

TEST(SwipeEasing, Slopes)
{
    using E = Swipe::Easing;
    EXPECT_NEAR(easing::speed(E::linear, 0.5), 1, 1e-9);
    // The slope behaves like a central difference over clamped inputs: at either end one of the
    // two samples stays put, so a line of slope 1 reads (h - 0) / 2h = 0.5.
    EXPECT_NEAR(easing::speed(E::linear, 0), 0.5, 1e-9);
    EXPECT_NEAR(easing::speed(E::linear, 1), 0.5, 1e-9);
    EXPECT_NEAR(easing::speed(E::easeIn, 0.5), 0.75, 1e-3);
    EXPECT_NEAR(easing::speed(E::smootherstep, 0.5), 1.875, 1e-3);
    // The true slope is 3, but the curve bends here. With a step h the difference gives 3 - 6h +
    // 4h², which is 2.994 for h = 0.001, so changing the step moves this number.
    EXPECT_NEAR(easing::speed(E::easeInOut, 0.5), 2.994, 1e-3);
    for (const E curve : { E::easeIn, E::smootherstep, E::spring })
        EXPECT_LT(easing::speed(curve, 0), 1e-3) << json::rawValue(curve);
    // Past the spring's peak the curve falls back, and the slope stays a magnitude.
    EXPECT_GT(easing::speed(E::spring, 0.9), 0);
}

TEST(RenderOptions, DefaultsOfMake)
{
    const auto o = RenderOptions::make("/tmp/out");
    EXPECT_EQ(o.outDir, "/tmp/out");
    EXPECT_TRUE(o.writeComposite);
    EXPECT_FALSE(o.writeInkAlpha);
    EXPECT_EQ(o.alphaCodec, RenderOptions::AlphaCodec::hevc);
    EXPECT_TRUE(o.stillsAt.empty());
    EXPECT_EQ(o.swipeEasing, Swipe::Easing::spring);
    EXPECT_EQ(o.outputHeight, 1080);
    EXPECT_EQ(o.orientation, RenderOptions::Orientation::auto_);
    EXPECT_TRUE(o.look.isEmpty());
    EXPECT_FALSE(o.videoSoundOverride);
    EXPECT_FALSE(o.fast || o.sharpen || o.fastPreview || o.omitSelfie);
    EXPECT_FALSE(o.workerCount || o.previewFPS || o.diagnostic || o.firstFrameAppended || o.endFrame);
    EXPECT_TRUE(o.removePenTaps);
    EXPECT_EQ(o.startFrame, 0);
    EXPECT_FALSE(o.refusal());
}

// The outer optional says whether there is an override at all, the inner one whether it replaces
// the value or removes it.
TEST(RenderOptions, TwoLevelOverridesKeepRemoveOrReplace)
{
    auto o = RenderOptions::make("/tmp/out");
    EXPECT_FALSE(o.look.selfieCrop.has_value());
    // Assigning std::nullopt would clear the outer level and mean no override; a typed empty
    // optional sets the outer level and leaves the inner one empty.
    o.look.selfieCrop = std::optional<SelfieCrop>();
    ASSERT_TRUE(o.look.selfieCrop.has_value());
    EXPECT_FALSE(o.look.selfieCrop->has_value());
    o.look.notesBackground = std::optional<NotesBackground>(notes_background::white);
    EXPECT_EQ(**o.look.notesBackground, notes_background::white);
}

TEST(RenderOptions, RefusedHeightsAndPreviewRates)
{
    struct Case {
        std::int64_t height;
        bool fastPreview;
        std::optional<std::int64_t> fps;
        std::optional<std::string> refusal;
    };
    // Height 360 passes only with fastPreview, while 1000 fails even then. Both ends of the 12 to
    // 60 rate range are allowed, and a rate without fastPreview is refused even inside it. An
    // empty last column means no refusal.
    const Case cases[] = {
        { 720, false, {}, {} },
        { 2160, false, {}, {} },
        { 360, false, {}, "unsupported output size 360 (720 | 1080 | 1440 | 2160)" },
        { 360, true, {}, {} },
        { 1000, true, {}, "unsupported output size 1000 (720 | 1080 | 1440 | 2160)" },
        { 1080, true, 12, {} },
        { 1080, true, 60, {} },
        { 1080, true, 11, "previewFPS 11 requires fastPreview and 12–60 fps" },
        { 1080, true, 61, "previewFPS 61 requires fastPreview and 12–60 fps" },
        { 1080, false, 30, "previewFPS 30 requires fastPreview and 12–60 fps" },
    };
    for (const auto& c : cases) {
        auto o = RenderOptions::make("/tmp/out");
        o.outputHeight = c.height;
        o.fastPreview = c.fastPreview;
        o.previewFPS = c.fps;
        EXPECT_EQ(o.refusal(), c.refusal) << c.height << (c.fastPreview ? " fast preview" : "");
    }
}

TEST(RenderOptions, WorkerCountAndFrameRangeClamp)
{
    using Range = std::pair<std::int64_t, std::int64_t>;
    auto o = RenderOptions::make("/tmp/out");
    // The count is held between 1 and 8.
    for (const auto& [asked, got] :
        std::vector<std::pair<std::int64_t, std::int64_t>> { { 0, 1 }, { -3, 1 }, { 4, 4 }, { 20, 8 } }) {
        o.workerCount = asked;
        EXPECT_EQ(o.clampedWorkerCount(), got) << asked;
    }
    o.startFrame = -5;
    // With no endFrame the range runs to the total. The second number is one past the last frame.
    EXPECT_EQ(o.frameRange(100), Range(0, 100));
    o.startFrame = 40;
    o.endFrame = 500;
    EXPECT_EQ(o.frameRange(100), Range(40, 100));
    o.startFrame = 90;
    o.endFrame = 50;
    // A start beyond the end is pulled back to it, so the result is an empty range and never one
    // of negative length.
    EXPECT_EQ(o.frameRange(100), Range(50, 50));
}

TEST(RenderOptions, OrientationNamesAreExact)
{
    using O = RenderOptions::Orientation;
    EXPECT_EQ(json::enumFromRaw<O>("landscape"), O::landscape);
    EXPECT_EQ(json::enumFromRaw<O>("auto"), O::auto_);
    EXPECT_FALSE(json::enumFromRaw<O>("Landscape"));
    EXPECT_EQ(RenderOptions::offeredOrientations(), (std::vector<O> { O::auto_, O::landscape }));
    EXPECT_TRUE(RenderOptions::isLandscape(std::string("landscape")));
    EXPECT_FALSE(RenderOptions::isLandscape(std::string("portrait")));
    // A missing name is accepted and simply is not landscape.
    EXPECT_FALSE(RenderOptions::isLandscape(std::nullopt));
    EXPECT_EQ(json::enumFromRaw<RenderOptions::AlphaCodec>("prores"), RenderOptions::AlphaCodec::prores);
    EXPECT_FALSE(json::enumFromRaw<RenderOptions::AlphaCodec>("h264"));

    const RenderReport r { "/tmp/out", 300, 10, 4.5, 12 };
    EXPECT_EQ(r, (RenderReport { "/tmp/out", 300, 10, 4.5, 12 }));
}

} // namespace
} // namespace glyphory

namespace glyphory {
namespace {

TEST(RenderTarget, HashFollowsEquality)
{
    const auto a = RenderTarget::make(AspectPreset::vertical9x16, {}, 30, {}, Codec::h264);
    auto b = a;
    EXPECT_EQ(std::hash<RenderTarget> {}(a), std::hash<RenderTarget> {}(b));
    // Changing one field of a copy must leave the original alone and make a separate key.
    b.fps = 60;
    EXPECT_NE(a, b);
    EXPECT_EQ(std::unordered_set<RenderTarget>({ a, a, b }).size(), 2u);
    EXPECT_EQ(json::allCases<AspectPreset>().size(), 4u);
}

} // namespace
} // namespace glyphory

#include "render/media/Rounding.h"

namespace glyphory {
namespace {

TEST(Rounding, HalvesAwayFromZeroAndSaturates)
{
    // Converting a double outside the integer's range is undefined in C++, so such values must be
    // caught before the cast. 9.3e18 lies just above the maximum of about 9.22e18 and checks that
    // edge; NaN becomes 0.
    const std::pair<double, std::int64_t> cases[] = {
        { 0.5, 1 },
        { -0.5, -1 },
        { 1.4999, 1 },
        { 607.5, 608 },
        { std::nan(""), 0 },
        { 1e300, std::numeric_limits<std::int64_t>::max() },
        { -std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min() },
        { 9.3e18, std::numeric_limits<std::int64_t>::max() },
    };
    for (const auto& [v, want] : cases)
        EXPECT_EQ(roundedSaturating(v), want) << v;
}

} // namespace
} // namespace glyphory
