// The canvas overlays shared by every rig: the same pixels as made whole and in one pass, one copy
// per canvas size, and only a few sizes kept.

#include "render/stage/rig/OverlayImages.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"
#include "render/stage/rig/StageRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace glyphory;

namespace {

bool samePixels(const QImage& a, const QImage& b)
{
    return a.size() == b.size() && a.format() == b.format() && a == b;
}

TEST(OverlayImages, GrainIsTheSameHoweverItsRowsAreSplit)
{
    // One thread draws the generator's whole sequence in order; every other split starts its
    // bands part-way through the sequence and must land on the same pixels.
    RowPool single(1);
    for (const QSize size : { QSize(1984, 1144), QSize(37, 29), QSize(1, 9), QSize(13, 1) }) {
        const QImage reference = grainImage(size.width(), size.height(), single);
        ASSERT_EQ(reference.size(), size);
        for (const int threads : { 2, 3, 7 }) {
            RowPool pool(threads);
            EXPECT_TRUE(samePixels(grainImage(size.width(), size.height(), pool), reference))
                << size.width() << "x" << size.height() << " on " << threads << " threads";
        }
    }
}

TEST(OverlayImages, VignetteMirroredFromItsQuarterIsTheWholeGradient)
{
    RowPool pool(3);
    // Even and odd sides: an odd side's middle column or row is its own mirror.
    for (const QSize size : { QSize(1920, 1080), QSize(331, 187), QSize(2, 3), QSize(7, 1), QSize(1, 1) }) {
        const int w = size.width(), h = size.height();
        const double r = 0.5 * std::sqrt(double(w) * w + double(h) * h);
        const QImage whole = kernels::radialGradient(w, h, QPointF(w / 2.0, h / 2.0), 0.45 * r, r,
            QColor(0, 0, 0, 0), QColor::fromRgbF(0, 0, 0, 0.55f), pool);
        EXPECT_TRUE(samePixels(vignetteImage(w, h, pool), whole)) << w << "x" << h;
    }
}

TEST(OverlayImages, EachSizeIsMadeOnceAndSharedByEveryRig)
{
    RowPool pool(3);
    // Sizes no other test of this program uses, so the first call makes them.
    const OverlayImages first = overlayImages(331, 187, pool);
    EXPECT_TRUE(samePixels(first.vignette, vignetteImage(331, 187, pool)));
    EXPECT_TRUE(samePixels(first.grain, grainImage(331 + 64, 187 + 64, pool)));
    EXPECT_EQ(overlayImages(331, 187, pool).grain.constBits(), first.grain.constBits());

    auto a = StageRig::make(false, { 331, 187 }, 1, pool);
    auto b = StageRig::make(true, { 331, 187 }, 0.5, pool);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->vignette->contents.constBits(), first.vignette.constBits());
    EXPECT_EQ(b->grain->contents.constBits(), first.grain.constBits());

    const OverlayImages other = overlayImages(187, 331, pool);
    EXPECT_NE(other.vignette.constBits(), first.vignette.constBits());
    EXPECT_EQ(other.vignette.size(), QSize(187, 331));

    // Only the last few sizes are kept: after three more, the first is made again.
    overlayImages(100, 50, pool);
    overlayImages(101, 50, pool);
    overlayImages(102, 50, pool);
    const OverlayImages again = overlayImages(331, 187, pool);
    EXPECT_NE(again.grain.constBits(), first.grain.constBits());
    EXPECT_TRUE(samePixels(again.grain, first.grain));
}

// The later ones wait for the first one's making: one copy of the pixels, made once.
TEST(OverlayImages, RigsOfANewSizeAtOnceShareOneMaking)
{
    RowPool pool(2);
    std::vector<OverlayImages> got(4);
    {
        std::vector<std::jthread> threads;
        threads.reserve(got.size());
        for (OverlayImages& slot : got)
            threads.emplace_back([&slot, &pool] { slot = overlayImages(211, 97, pool); });
    }
    const OverlayImages kept = overlayImages(211, 97, pool);
    EXPECT_TRUE(samePixels(kept.grain, grainImage(211 + 64, 97 + 64, pool)));
    for (const OverlayImages& images : got) {
        EXPECT_EQ(images.vignette.constBits(), kept.vignette.constBits());
        EXPECT_EQ(images.grain.constBits(), kept.grain.constBits());
    }
}

} // namespace
