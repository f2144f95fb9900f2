// The stage's image effects: their arithmetic, their memos and their edges.

#include "render/stage/StageEffects.h"
#include "render/stage/rig/ImageRecycler.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"

#include <QPainter>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

using namespace glyphory;

namespace {

QImage filled(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

QImage inkSquare(int size, QRect square)
{
    QImage image = filled(size, size, Qt::transparent);
    QPainter(&image).fillRect(square, Qt::white);
    return image;
}

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

struct Effects : ::testing::Test {
    RowPool pool { 2 };
    StageEffects effects { false, pool };
};

} // namespace

TEST_F(Effects, BlurReturnsTheSourceBelowItsThresholdAndMemoisesAbove)
{
    const QImage image = filled(64, 32, Qt::red);
    EXPECT_EQ(effects.blurred(image, 0.05)->cacheKey(), image.cacheKey());
    const auto first = effects.blurred(image, 0.06);
    ASSERT_TRUE(first);
    EXPECT_NE(first->cacheKey(), image.cacheKey());
    EXPECT_EQ(effects.blurred(image, 0.06)->cacheKey(), first->cacheKey());
}

TEST_F(Effects, CardFacePadsForItsMotionBlurAndFades)
{
    const QImage image = filled(400, 100, Qt::white);
    auto face = effects.cardFace(image, std::nullopt, QSizeF(200, 50), 0, 3); // k = 2, b = 6, m = 7
    ASSERT_TRUE(face.image);
    EXPECT_EQ(face.image->width(), 408);
    EXPECT_DOUBLE_EQ(face.pad, 2);
    // A swipe blur far wider than the card keeps its margin within the image width.
    face = effects.cardFace(image, std::nullopt, QSizeF(200, 50), 0, 1e9);
    ASSERT_TRUE(face.image);
    EXPECT_LE(face.image->width(), 3 * 400);
    EXPECT_LE(face.pad, 200);
    face = effects.cardFace(image, std::nullopt, QSizeF(200, 50), 0, 0.4); // b = 1: neither
    EXPECT_EQ(face.image->width(), 400);
    EXPECT_DOUBLE_EQ(face.pad, 0);

    // A radius beyond the image is held to half its shorter side.
    face = effects.cardFace(image, std::nullopt, QSizeF(200, 50), 1000, 0);
    EXPECT_EQ(alphaAt(*face.image, 3, 3), 0);
    EXPECT_EQ(alphaAt(*face.image, 50, 50), 255);
    EXPECT_LT(alphaAt(*face.image, 10, 90), 128);

    face = effects.cardFace(image, StageEffects::Fade { 100, 150, 0 }, QSizeF(200, 50), 0, 0);
    EXPECT_EQ(alphaAt(*face.image, 198, 50), 255);
    EXPECT_EQ(alphaAt(*face.image, 302, 50), 0);
    EXPECT_NEAR(alphaAt(*face.image, 250, 50), 128, 3);

    const QRectF rect(0, 0, 200, 50);
    const auto endAlpha = [&](double progress, int mode) {
        const auto f = effects.stageCardFace(image, std::pair { 100.0, 150.0 }, mode, rect, 1, 0, progress);
        return alphaAt(*f.image, 390, 50);
    };
    EXPECT_NEAR(endAlpha(0.8, 1), 0.2 * 255, 2);
    EXPECT_EQ(endAlpha(0.7, 1), 0);
    EXPECT_EQ(endAlpha(0.7, 0), 255);
    EXPECT_FALSE(effects.stageCardFace(std::nullopt, std::nullopt, 0, rect, 1, 0, 0).image);
}

// The swipe's box blur rounds each mean of m bytes, m odd, pixels past the ends counting as
// clear. Rows of full white reach the largest sums; the widest kernel spans almost the row.
TEST(BoxBlurTest, EveryMeanIsTheRoundedQuotientAtEveryWidth)
{
    RowPool pool(2);
    const int w = 70000;
    QImage image(w, 2, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    std::mt19937 random(7);
    auto* noisy = reinterpret_cast<std::uint32_t*>(image.scanLine(1));
    for (int x = 0; x < w; ++x) {
        const std::uint32_t a = random() % 256;
        noisy[x] = a << 24 | (random() % (a + 1)) << 16 | (random() % (a + 1)) << 8 | random() % (a + 1);
    }
    ImageRecycler recycler(1);
    for (const int m : { 3, 7, 255, 4097, 65535, 65537 }) {
        SCOPED_TRACE(m);
        const QImage out = kernels::boxBlurHorizontal(image, m, pool, &recycler);
        ASSERT_EQ(out.size(), image.size());
        for (int y = 0; y < 2; ++y) {
            const uchar* s = image.constScanLine(y);
            const uchar* d = out.constScanLine(y);
            for (int c = 0; c < 4; ++c) {
                // Sums over the window by prefix sums, then the plain division.
                std::vector<std::uint64_t> prefix(std::size_t(w) + 1, 0);
                for (int x = 0; x < w; ++x)
                    prefix[std::size_t(x) + 1] = prefix[std::size_t(x)] + s[x * 4 + c];
                int wrong = 0;
                for (int x = 0; x < w; ++x) {
                    const int lo = std::max(0, x - m / 2), hi = std::min(w, x + m / 2 + 1);
                    const std::uint64_t sum = prefix[std::size_t(hi)] - prefix[std::size_t(lo)];
                    wrong += d[x * 4 + c] != (sum + std::uint64_t(m / 2)) / std::uint64_t(m);
                }
                EXPECT_EQ(wrong, 0) << "row " << y << " byte " << c;
            }
        }
    }
}

// The card's horizontal fade takes its covers once for all rows; every byte must stay what the
// per-pixel formula gives, falling, rising, reversed and within a pixel.
TEST(LinearMaskTest, AHorizontalFadeGivesThePerPixelFormulasBytes)
{
    RowPool pool(2);
    QImage source(300, 7, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(3);
    for (int y = 0; y < source.height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(source.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const std::uint32_t a = random() % 256;
            row[x] = a << 24 | (random() % (a + 1)) << 16 | (random() % (a + 1)) << 8 | random() % (a + 1);
        }
    }
    struct Case {
        double x0, x1, from, to;
    };
    for (const Case& k : { Case { 100.3, 150.7, 1, 0 }, Case { -20, 500, 0.2, 1 },
             Case { 200, 200.4, 1, 0.5 }, Case { 280, 40, 1, 0.13 } }) {
        SCOPED_TRACE(k.x0);
        QImage image = source.copy();
        kernels::linearMask(image, QPointF(k.x0, 0), QPointF(k.x1, 0), k.from, k.to, pool);
        const double dx = k.x1 - k.x0;
        int wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const double t = std::clamp(((x + 0.5 - k.x0) * dx + (y + 0.5) * 0.0) / (dx * dx), 0.0, 1.0);
                const float cover = float(k.from + (k.to - k.from) * t);
                for (int c = 0; c < 4; ++c) {
                    const float v = source.constScanLine(y)[x * 4 + c] * cover + 0.5f;
                    wrong += image.constScanLine(y)[x * 4 + c] != std::uint8_t(std::clamp(v, 0.0f, 255.0f));
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImageRecyclerTest, HandsBackOnlyMemoryNobodyHoldsWithANewIdentityAndANewImagesLooks)
{
    constexpr auto kFormat = QImage::Format_ARGB32_Premultiplied;
    std::optional<ImageRecycler> recycler(std::in_place, 2);
    const QImage held = recycler->take(40, 30, kFormat);
    QImage dropped = recycler->take(40, 30, kFormat);
    ASSERT_FALSE(held.isNull());
    EXPECT_NE(dropped.constBits(), held.constBits());
    const uchar* const droppedBits = dropped.constBits();
    const qint64 droppedKey = dropped.cacheKey();
    dropped.setDevicePixelRatio(2);
    dropped.setOffset(QPoint(3, 4));
    QImage copy = dropped;
    dropped = QImage();
    EXPECT_EQ(recycler->idleCount(), 0u); // a copy still uses it
    copy = QImage();
    EXPECT_EQ(recycler->idleCount(), 1u);

    // A size under half of it is new memory; the size let go comes back, looking like a new
    // image, and takes no copy when written.
    EXPECT_NE(recycler->take(19, 30, kFormat).constBits(), droppedBits);
    QImage again = recycler->take(40, 30, kFormat);
    EXPECT_EQ(again.constBits(), droppedBits);
    EXPECT_NE(again.cacheKey(), droppedKey);
    EXPECT_EQ(again.devicePixelRatio(), 1);
    EXPECT_EQ(again.offset(), QPoint());
    again.fill(Qt::red);
    EXPECT_EQ(again.constBits(), droppedBits);
    EXPECT_NE(recycler->take(40, 30, kFormat).constBits(), held.constBits());
    EXPECT_LE(recycler->idleCount(), 2u);

    // A smaller image takes an idle block; one under half its size does not.
    {
        ImageRecycler sizes(2);
        const uchar* const bits = sizes.take(40, 30, kFormat).constBits();
        EXPECT_EQ(sizes.take(30, 30, kFormat).constBits(), bits);
        EXPECT_NE(sizes.take(18, 30, kFormat).constBits(), bits);
    }

    // Images outlive their recycler and still go back to its store without harm.
    recycler.reset();
    EXPECT_EQ(held.width(), 40);
    again = QImage();
}

// Reserved blocks are in memory before any image uses them (a fill the compiler turned into
// calloc would leave fresh pages untouched), serve sizes down to half of theirs, and stay within
// the capacity.
TEST(ImageRecyclerTest, ReservesBlocksAlreadyInMemory)
{
    constexpr auto kFormat = QImage::Format_ARGB32_Premultiplied;
    ImageRecycler recycler(3);
    recycler.reserve(640, 1024, 4);
    EXPECT_EQ(recycler.idleCount(), 3u);
    const QImage taken = recycler.take(640, 833, kFormat);
    EXPECT_EQ(recycler.idleCount(), 2u);
    const auto pageSize = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = std::uintptr_t(taken.constBits()) & ~(pageSize - 1);
    const auto end = std::uintptr_t(taken.constBits() + taken.sizeInBytes());
    std::vector<unsigned char> resident((end - begin + pageSize - 1) / pageSize);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
    EXPECT_EQ(
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) == 0; }), 0);
    const QImage half = recycler.take(640, 512, kFormat);
    EXPECT_EQ(recycler.idleCount(), 1u);
    const QImage smaller = recycler.take(640, 511, kFormat);
    EXPECT_EQ(recycler.idleCount(), 1u);
}

// A video card: every frame a new picture is cropped, blurred and made a face, in memory the
// effects take back from frames nobody holds any more. Each result must equal what fresh
// effects make of that frame, and nothing a caller still holds may change under it.
TEST_F(Effects, AVideoCardsCropBlurAndFaceMatchFreshEffectsFrameAfterFrame)
{
    const auto picture = [](int frame) {
        QImage image = filled(240, 160, QColor(20 * frame % 256, 90, 200 - 15 * frame));
        QPainter(&image).fillRect(QRect(10 * frame, 20, 60, 40 + frame), QColor(250, 240, 10, 200));
        return image;
    };
    const QRectF visible(13.6, 7.2, 200.5, 130.3);
    std::vector<std::pair<QImage, QImage>> held; // (face, its bytes then) of earlier frames
    for (int frame = 0; frame < 8; ++frame) {
        SCOPED_TRACE(frame);
        const QImage source = picture(frame);
        StageEffects fresh(false, pool);
        std::optional<StageEffects::CropMemo> freshMemo;
        const auto make = [&](StageEffects& e, std::optional<StageEffects::CropMemo>& memo) {
            e.noteVideoFrame(VideoFrameKey { Uuid(), frame });
            const auto crop = e.cropped(source, visible, memo);
            EXPECT_TRUE(crop);
            const auto soft = e.blurred(*crop, 1.2);
            EXPECT_TRUE(soft);
            return std::tuple { *crop, *soft,
                e.stageCardFace(*soft, std::nullopt, 1, QRectF(0, 0, 120, 80), 1, 0, 0) };
        };
        const auto [crop, soft, face] = make(effects, effects.poseMemos.card);
        const auto [freshCrop, freshSoft, freshFace] = make(fresh, freshMemo);
        EXPECT_EQ(crop, freshCrop);
        EXPECT_EQ(soft, freshSoft);
        ASSERT_TRUE(face.image && freshFace.image);
        EXPECT_EQ(*face.image, *freshFace.image);
        for (const auto& [earlier, bytes] : held)
            EXPECT_EQ(earlier, bytes);
        if (frame % 3 == 0)
            held.emplace_back(*face.image, face.image->copy());
    }
}

TEST_F(Effects, CanvasFeatherBandsAndTheirDictionary)
{
    const QImage wide = filled(100, 40, Qt::white);
    const auto feathered = effects.featheredCanvas(wide, QSizeF(100, 40), 60); // bands overlap
    ASSERT_TRUE(feathered);
    int best = 0;
    for (int x = 0; x < 100; ++x)
        best = std::max(best, alphaAt(*feathered, x, 20));
    EXPECT_LT(best, 255);

    StageEffects fresh(false, pool);
    std::vector<QImage> pages;
    pages.reserve(8);
    for (int i = 0; i < 8; ++i)
        pages.push_back(filled(16, 16, QColor(i * 20, 0, 0)));
    std::vector<qint64> keys;
    keys.reserve(7);
    for (int i = 0; i < 7; ++i)
        keys.push_back(fresh.featheredCanvas(pages[size_t(i)], QSizeF(16, 16), 2)->cacheKey());
    EXPECT_EQ(fresh.featheredCanvas(pages[0], QSizeF(16, 16), 2)->cacheKey(), keys[0]);
    fresh.featheredCanvas(pages[7], QSizeF(16, 16), 2); // more than six held: emptied first
    EXPECT_NE(fresh.featheredCanvas(pages[0], QSizeF(16, 16), 2)->cacheKey(), keys[0]);
}

TEST_F(Effects, InkTestGlowTintAndMemoDropOnANewVideoFrame)
{
    EXPECT_FALSE(imageHasInk(filled(1000, 1000, Qt::transparent)));
    EXPECT_TRUE(imageHasInk(inkSquare(1000, QRect(450, 450, 100, 100))));
    EXPECT_FALSE(imageHasInk(filled(1000, 1000, QColor(0, 0, 0, 8))));

    const QImage card = filled(320, 200, QColor(40, 80, 120));
    const auto glow = effects.cardGlow(card);
    ASSERT_TRUE(glow);
    EXPECT_NEAR(glow->width(), 55, 1);
    EXPECT_EQ(effects.cardGlow(card)->cacheKey(), glow->cacheKey());
    EXPECT_EQ(effects.cardGlow(*glow, std::nullopt)->cacheKey(), glow->cacheKey());
    const auto white = effects.cardGlow(*glow, QColor(255, 255, 255));
    ASSERT_TRUE(white);
    for (const QPoint p : { QPoint(27, 20), QPoint(5, 5), QPoint(40, 30) }) {
        const QRgb before = glow->pixel(p), after = white->pixel(p);
        // pixel() gives premultiplied words here: white at any coverage has colour = alpha.
        EXPECT_EQ(qAlpha(after), qAlpha(before));
        EXPECT_EQ(qRed(after), qAlpha(after));
        EXPECT_EQ(qBlue(after), qAlpha(after));
    }

    effects.noteVideoFrame(VideoFrameKey { Uuid(), 1 });
    EXPECT_NE(effects.cardGlow(card)->cacheKey(), glow->cacheKey());
    const auto again = effects.cardGlow(card)->cacheKey();
    effects.noteVideoFrame(VideoFrameKey { Uuid(), 1 }); // the same frame keeps the memos
    EXPECT_EQ(effects.cardGlow(card)->cacheKey(), again);
}

TEST_F(Effects, ReflectionQuantisesTheCardWidthAndFadesUpward)
{
    const QImage card = filled(400, 240, QColor(200, 100, 50));
    effects.setPixelScale(1);
    const auto a = effects.cardReflection(card, QRectF(0, 0, 500, 300));
    const auto b = effects.cardReflection(card, QRectF(0, 0, 510, 300));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->cacheKey(), b->cacheKey()); // both 512 wide once quantised
    EXPECT_EQ(a->size(), QSize(200, 120)); // half a pixel per point
    EXPECT_GT(alphaAt(*a, 100, 119), 150); // strongest at the bottom edge
    EXPECT_EQ(alphaAt(*a, 100, 60), 0); // nothing from 35 % of the height up
    EXPECT_EQ(alphaAt(*a, 0, 119), 0); // faded in from the sides
    EXPECT_FALSE(effects.cardReflection(card, QRectF(0, 0, 15, 300)));
    // Below half a pixel per point (a preview frame) the image is not enlarged: it holds no more
    // detail, and a 640-pixel plate would otherwise be blurred thousands of pixels wide.
    effects.setPixelScale(0.4);
    const auto small = effects.cardReflection(card, QRectF(0, 0, 500, 300));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), card.size());
    effects.setPixelScale(1);

    const auto zero = effects.reflectionMask(2, 2, 0);
    ASSERT_TRUE(zero);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(qGray(zero->pixel(x, y)), 0);
    const auto m8 = effects.reflectionMask(40, 20, 8.0)->cacheKey();
    EXPECT_EQ(effects.reflectionMask(40, 20, 8.005)->cacheKey(), m8);
    const auto selfie = effects.reflectionMask(40, 20, 8.02)->cacheKey();
    EXPECT_NE(selfie, m8);
    // The card's, the pad's and the selfie's masks are asked for in turn every frame: each is
    // kept, not rebuilt after the others.
    const auto cardMask = effects.reflectionMask(60, 30, 4)->cacheKey();
    const auto pad = effects.reflectionMask(90, 120, 6)->cacheKey();
    for (int frame = 0; frame < 2; ++frame) {
        EXPECT_EQ(effects.reflectionMask(40, 20, 8.02)->cacheKey(), selfie);
        EXPECT_EQ(effects.reflectionMask(60, 30, 4)->cacheKey(), cardMask);
        EXPECT_EQ(effects.reflectionMask(90, 120, 6)->cacheKey(), pad);
    }
}

TEST_F(Effects, ShadowedInkFallsRightAndDownAndFadesOutsideThePhoto)
{
    effects.setPixelScale(2);
    // A tight shadow (small feather) shows its offset and coverage plainly.
    const ShadowSettings crisp { 0.5, 0.5, 0.05 };
    StrokeLayer layer;
    layer.image = inkSquare(300, QRect(60, 60, 120, 120));
    layer.rect = QRectF(0, 0, 150, 150);
    layer.floats = true;
    const QRectF photo(-500, -500, 2000, 2000);
    const QImage shadowed = effects.shadowedInk(layer, photo, crisp);
    EXPECT_EQ(shadowed.pixel(150, 150), qRgba(255, 255, 255, 255));
    EXPECT_NEAR(alphaAt(shadowed, 195, 150), 0.55 * 255, 3); // 24 px right of the ink
    EXPECT_NEAR(alphaAt(shadowed, 150, 195), 0.55 * 255, 3); // and 24 px below
    EXPECT_EQ(alphaAt(shadowed, 195, 70), 0);
    EXPECT_EQ(effects.shadowedInk(layer, photo, crisp).cacheKey(), shadowed.cacheKey());

    layer.floats = false;
    EXPECT_EQ(alphaAt(effects.shadowedInk(layer, photo.adjusted(1, 1, 0, 0), crisp), 195, 150), 0);
    layer.floats = true;
    EXPECT_EQ(alphaAt(effects.shadowedInk(layer, photo, ShadowSettings { 0.5, 0, 0.5 }), 195, 150), 0);

    // Ink inside the photo is untouched; ink beyond a tenth of its shorter side is gone.
    const QImage inside = effects.shadowedInk(layer, QRectF(0, 0, 150, 150), ShadowSettings::none);
    EXPECT_EQ(inside.pixel(100, 100), qRgba(255, 255, 255, 255));
    const QImage outside = effects.shadowedInk(layer, QRectF(500, 500, 100, 100), ShadowSettings::none);
    EXPECT_EQ(alphaAt(outside, 100, 100), 0);
}

TEST_F(Effects, FlatSelfieBubbleTakesItsCornerSizeAndMirror)
{
    QImage selfie(160, 120, QImage::Format_ARGB32_Premultiplied);
    selfie.fill(QColor(200, 30, 30));
    QPainter(&selfie).fillRect(80, 0, 80, 120, QColor(30, 30, 200));
    RenderCanvas canvas;
    canvas.width = 1920;
    canvas.height = 1080;
    const double scale = 0.25; // 480 x 270 pixels: the bubble at (16, 16) points is at (4, 4) px
    const QRectF area(0, 0, 1920, 1080);
    RenderLayers layers;
    layers.selfieShape = SelfieShape::rounded;
    layers.selfiePlacement = SelfiePlacement::edgeTopLeft;
    auto bubble = effects.flatSelfieBubble(selfie, canvas, layers, area, scale);
    ASSERT_TRUE(bubble);
    ASSERT_EQ(bubble->size(), QSize(480, 270));
    // 422.4 x 316.8 points from (16, 16): pixels 4…109.6 across, 4…83.2 down.
    EXPECT_EQ(alphaAt(*bubble, 50, 40), 255);
    EXPECT_GT(qRed(bubble->pixel(20, 40)), 150); // the camera's left half on the left
    EXPECT_GT(qBlue(bubble->pixel(95, 40)), 150);
    EXPECT_LT(alphaAt(*bubble, 115, 40), 40); // nothing right of it but a faint shadow edge
    EXPECT_GT(alphaAt(*bubble, 50, 87), 0); // the shadow falls below

    layers.selfieMirrored = true;
    bubble = effects.flatSelfieBubble(selfie, canvas, layers, area, scale);
    EXPECT_GT(qBlue(bubble->pixel(20, 40)), 150); // mirrored left to right

    // No shape at medium size, not mirrored: the bottom-right corner whatever the placement.
    layers = RenderLayers {};
    layers.selfiePlacement = SelfiePlacement::edgeTopLeft;
    bubble = effects.flatSelfieBubble(selfie, canvas, layers, area, scale);
    EXPECT_EQ(alphaAt(*bubble, 50, 40), 0);
    EXPECT_EQ(alphaAt(*bubble, 420, 225), 255);

    // Too narrow an area draws nothing at all.
    bubble = effects.flatSelfieBubble(selfie, canvas, layers, QRectF(0, 0, 32, 1080), scale);
    ASSERT_TRUE(bubble);
    bool empty = true;
    for (int y = 0; y < bubble->height() && empty; ++y)
        for (int x = 0; x < bubble->width() && empty; ++x)
            empty = alphaAt(*bubble, x, y) == 0;
    EXPECT_TRUE(empty);
}
