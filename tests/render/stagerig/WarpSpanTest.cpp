// The warp's fast loops against their plain references: the vector span against the per-pixel
// loop for every kind of span the stage draws (inside the image, across its edges, outside it,
// at every opacity), a perspective row's steps drawn in one call against drawing each step in
// turn, a warp that passes over samples reaching no content against the whole warp, and the
// one-pass row copies against blending each image in turn.

#include "render/stage/rig/WarpSpan.h"
#include "render/stage/rig/RowPool.h"
#include "render/stage/rig/Warp.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using namespace glyphory;

namespace {

// Premultiplied pixels with transparent, uniform and noisy patches, so every shortcut and
// every weight is taken.
std::vector<std::uint32_t> patchyImage(int w, int h, std::mt19937& rng)
{
    // Rows follow each other without padding, so pixel (x, y) is at y * w + x and the row stride
    // is w * 4 bytes.
    std::vector<std::uint32_t> pixels(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t p = 0;
            // Tiles 5 pixels wide and 4 high, their kinds running diagonally: 0 stays transparent,
            // 1 is one opaque colour, 2 and 3 are noise. Pixel (7, 4) gives 1 + 1 = 2, so it is
            // noisy.
            const int patch = (x / 5 + y / 4) % 4;
            if (patch == 1) {
                p = 0xff336699u;
            } else if (patch >= 2) {
                const std::uint32_t a = rng() & 255;
                // A channel is drawn from 0 to a, because a premultiplied colour may not exceed
                // its alpha. With alpha 0 the channels are 0 as well.
                const auto channel = [&] { return a ? std::uint32_t(rng() % (a + 1)) : 0u; };
                p = a << 24 | channel() << 16 | channel() << 8 | channel();
            }
            pixels[std::size_t(y) * std::size_t(w) + std::size_t(x)] = p;
        }
    return pixels;
}

} // namespace

// Draws the same spans with both loops over the same backdrop and asks for identical bytes, with
// no tolerance for rounding.
TEST(StageRigWarpSpan, VectorLoopDrawsTheBytesOfThePerPixelLoop)
{
    // Without AVX2 both calls would run the same loop, and their agreement would prove nothing.
    if (!warpspan::vectorised())
        GTEST_SKIP() << "this processor has no AVX2: draw() is the per-pixel loop";
    // A fixed seed gives the same random sequence on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    constexpr int w = 37, h = 23;
    const std::vector<std::uint32_t> pixels = patchyImage(w, h, rng);
    // Source points into the vector's memory, so `pixels` has to stay alive and unresized while it
    // is in use.
    const warpspan::Source source { reinterpret_cast<const std::uint8_t*>(pixels.data()), w * 4, w, h };
    struct Span {
        const char* name;
        double u, v, du, dv; // source pixels
    };
    // Spans that stay inside, cross an edge, start outside and run backwards, as flipped and
    // turned planes do.
    const Span spans[] = {
        { "inside, magnified", 3.2, 4.7, 0.31, 0.07 },
        { "inside, minified", 0.4, 2.1, 1.37, 0.5 },
        { "minified along a row", 0.2, 5.5, 1.9, 0.01 },
        { "slanted down across rows", 1.3, 3.2, 0.9, 0.11 },
        { "mirrored, slanted up", 30.5, 15.3, -0.7, -0.1 },
        { "across the right edge", 20.3, 10.6, 0.9, -0.2 },
        { "from left of the image", -4.6, 12.2, 0.55, 0.0 },
        { "backwards and upwards", 35.9, 21.8, -0.8, -0.45 },
        { "along the bottom row", 1.0, 21.5, 0.6, 0.0 },
        { "wholly outside", -30.0, -9.0, 0.2, 0.1 },
    };
    // The lengths cover one full group of 8 pixels, a group with 5 left over, and five full
    // groups. The opacities include both 255 and 254, so full opacity is tested next to a value
    // that still needs scaling.
    for (const Span& span : spans)
        for (const std::uint32_t opacity : { 255u, 254u, 128u, 1u })
            for (const int n : { 8, 13, 40 }) {
                std::vector<std::uint32_t> under(static_cast<std::size_t>(n));
                for (auto& p : under) {
                    const std::uint32_t a = rng() & 255;
                    // A grey backdrop in premultiplied form: the multiplication copies one value
                    // into all three colour bytes, so 0x2A becomes 0x2A2A2A. The value doesn't
                    // exceed the alpha.
                    p = a << 24 | (a ? std::uint32_t(rng() % (a + 1)) * 0x010101u : 0u);
                }
                // Both loops blend onto the same starting pixels, so any difference afterwards
                // comes from the loops.
                std::vector<std::uint32_t> fast = under, reference = under;
                // Positions are fixed point with 16 fraction bits, cut off towards zero: 0.31
                // becomes 20316 and -4.6 becomes -301465.
                const auto fixed = [](double value) { return std::int64_t(value * 65536); };
                warpspan::draw(fast.data(), n, source, fixed(span.u), fixed(span.v), fixed(span.du),
                    fixed(span.dv), opacity);
                warpspan::drawScalar(reference.data(), n, source, fixed(span.u), fixed(span.v),
                    fixed(span.du), fixed(span.dv), opacity);
                EXPECT_EQ(fast, reference) << span.name << ", opacity " << opacity << ", " << n << " pixels";
            }
}

// Gives drawSteps a whole row cut into steps of 8 pixels, and compares it with a drawScalar call
// for each step.
TEST(StageRigWarpSpan, StepsInOneCallDrawTheBytesOfEachStepInTurn)
{
    std::mt19937 rng(9);
    constexpr int w = 41, h = 29;
    const std::vector<std::uint32_t> pixels = patchyImage(w, h, rng);
    const warpspan::Source source { reinterpret_cast<const std::uint8_t*>(pixels.data()), w * 4, w, h };
    struct Row {
        const char* name;
        double u, v, du, dv, bend; // source pixels; `bend` changes the increment from step to step
        int n;
    };
    // In the last row 32800 * 65536 = 2149580800 is more than a signed 32-bit number holds. Its
    // final pixel is at 32800 - 31 * 1057.75 = 9.75, inside the 41-pixel image, so a position that
    // wrapped or was clamped early would draw something else.
    const Row rows[] = {
        { "inside, foreshortened", 2.3, 3.1, 0.7, 0.05, 0.004, 48 },
        { "magnified, shorter last step", 4.1, 6.6, 0.2, 0.02, 0.003, 45 },
        { "across the left and right edges", -3.7, 14.2, 1.1, -0.03, 0.01, 53 },
        { "mirrored, upwards", 39.2, 27.4, -0.8, -0.3, -0.005, 40 },
        { "one short step", 5.5, 5.5, 0.9, 0.1, 0, 5 },
        { "wholly outside", -60.0, -20.0, 0.3, 0.2, 0.001, 24 },
        { "from past 32-bit positions into the image", 32800.0, 3.0, -1057.75, 0.0, 0, 32 },
    };
    const auto fixed = [](double value) { return std::int64_t(value * 65536); };
    for (const Row& row : rows)
        for (const std::uint32_t opacity : { 255u, 200u }) {
            // Rounded up, so a remainder gets its own shorter step: 45 pixels make 6 steps, the
            // last with 45 - 40 = 5 pixels.
            const int steps = (row.n + 7) / 8;
            // These hold the position at the start of each step and, last, the end of the final
            // one, so they grow to steps + 1 entries.
            std::vector<std::int64_t> fu { fixed(row.u) }, fv { fixed(row.v) };
            for (int k = 0; k < steps; ++k) {
                const int m = std::min(8, row.n - 8 * k);
                // The two increments bend in opposite ways, so a step drawn with its neighbour's
                // increment gives different positions wherever `bend` isn't zero.
                const double du = row.du + row.bend * k, dv = row.dv - row.bend * k;
                // Adds 0, 1 or 2 units of 1/65536, so the distance need not divide evenly by m.
                // The reference below uses integer division, and drawSteps has to agree with its
                // rounding.
                fu.push_back(fu.back() + fixed(du * m) + k % 3); // uneven, as the exact ends are
                fv.push_back(fv.back() + fixed(dv * m));
            }
            std::vector<std::uint32_t> under(static_cast<std::size_t>(row.n));
            for (auto& p : under) {
                const std::uint32_t a = rng() & 255;
                p = a << 24 | (a ? std::uint32_t(rng() % (a + 1)) * 0x010101u : 0u);
            }
            std::vector<std::uint32_t> oneCall = under, inTurn = under;
            warpspan::drawSteps(oneCall.data(), row.n, source, fu.data(), fv.data(), opacity);
            for (int k = 0; k < steps; ++k) {
                // Each step starts again from its stored position, so what the division drops in
                // one step isn't carried into the next.
                const int m = std::min(8, row.n - 8 * k);
                const auto at = std::size_t(k);
                warpspan::drawScalar(inTurn.data() + 8 * k, m, source, fu[at], fv[at],
                    (fu[at + 1] - fu[at]) / m, (fv[at + 1] - fv[at]) / m, opacity);
            }
            EXPECT_EQ(oneCall, inTurn) << row.name << ", opacity " << opacity;
            // The row starting at -60 never reaches the image and should leave the backdrop alone.
            // For the others, something must have been drawn, or two calls that did nothing would
            // pass as equal.
            if (row.u > -50) {
                EXPECT_NE(oneCall, under) << row.name;
            }
        }
}

// Passing content bounds to warpImage may save work but must not change a byte. The bounds are
// checked by themselves first, since the comparison relies on them.
TEST(StageRigWarp, PassingOverSamplesOutsideTheContentDrawsTheSameBytes)
{
    std::mt19937 rng(5);
    RowPool pool(2);
    // Ink-like content in a mostly transparent image: a block off the centre and a line along
    // the right edge.
    QImage image(160, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const std::vector<std::uint32_t> patch = patchyImage(30, 20, rng);
    // The block fills columns 40 to 69 and rows 70 to 89.
    for (int y = 0; y < 20; ++y)
        std::copy_n(patch.data() + std::size_t(y) * 30, 30,
            reinterpret_cast<std::uint32_t*>(image.scanLine(70 + y)) + 40);
    for (int y = 10; y < 60; ++y)
        reinterpret_cast<std::uint32_t*>(image.scanLine(y))[159] = 0xff204080u;
    // The bounds span both shapes: the block gives the left and bottom edges, the line at column
    // 159 in rows 10 to 59 the right and top ones.
    const QRect content = contentBounds(image);
    EXPECT_EQ(content, QRect(QPoint(40, 10), QPoint(159, 89)));
    // QImage shares its pixels until one copy is written to. The non-const scanLine call detaches
    // this copy, so `image` keeps its line.
    QImage onlyBlock = image;
    for (int y = 10; y < 60; ++y)
        reinterpret_cast<std::uint32_t*>(onlyBlock.scanLine(y))[159] = 0;
    EXPECT_EQ(contentBounds(onlyBlock), QRect(40, 70, 30, 20));
    QImage clear(8, 8, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    EXPECT_TRUE(contentBounds(clear).isEmpty());

    // The products read from left to right: the centre of the 160 x 120 image moves to the origin,
    // is turned or scaled there, and then goes to (100, 80), the centre of the 200 x 160 target.
    const Mat4 centre = Mat4::translation(-80, -60, 0);
    const Mat4 back = Mat4::translation(100, 80, 0);
    struct Case {
        const char* name;
        const QImage* image;
        Mat4 h;
    };
    // Pitched and yawed planes as the stage poses them, mirrored, magnified, and turned flat.
    const Case cases[] = {
        { "pitched", &image,
            (centre * Mat4::rotation(0.6, 1, 0, 0) * Mat4::perspective(300) * back).flattened() },
        { "yawed, mirrored", &image,
            (centre * Mat4::scale(-1, 1, 1) * Mat4::rotation(-0.7, 0, 1, 0) * Mat4::perspective(250) * back)
                .flattened() },
        { "magnified, pitched", &onlyBlock,
            (centre * Mat4::scale(1.7, 1.7, 1) * Mat4::rotation(0.4, 1, 0.3, 0) * Mat4::perspective(400)
                * back)
                .flattened() },
        { "turned flat", &image, centre * Mat4::rotation(0.35, 0, 0, 1) * Mat4::scale(1.1, 0.8, 1) * back },
        { "turned, upside down", &onlyBlock, centre * Mat4::rotation(2.9, 0, 0, 1) * back },
    };
    QImage under(200, 160, QImage::Format_ARGB32_Premultiplied);
    // A patterned backdrop shows stray writes that a plain one might hide.
    const std::vector<std::uint32_t> noise = patchyImage(200, 160, rng);
    for (int y = 0; y < 160; ++y)
        std::copy_n(
            noise.data() + std::size_t(y) * 200, 200, reinterpret_cast<std::uint32_t*>(under.scanLine(y)));
    for (const Case& k : cases)
        for (const double opacity : { 1.0, 0.6 }) {
            // Taken from the image of the case, as the two images have different bounds.
            const QRect bounds = contentBounds(*k.image);
            QImage passing = under, whole = under;
            // The two calls differ in the last argument alone: with the bounds samples may be
            // passed over, without them the whole image is warped.
            warpImage(passing, passing.rect(), *k.image, k.h, opacity, false, pool, &bounds);
            warpImage(whole, whole.rect(), *k.image, k.h, opacity, false, pool);
            EXPECT_EQ(passing, whole) << k.name << ", opacity " << opacity;
            // Rules out agreement between two warps that both drew nothing.
            EXPECT_NE(passing, under) << k.name;
        }
    QImage drawn = under;
    // A default QRect is empty. Passing its address says that there is no content, which is
    // different from leaving the argument out, where the whole image is drawn.
    const QRect none;
    warpImage(drawn, drawn.rect(), image, cases[0].h, 1.0, false, pool, &none);
    EXPECT_EQ(drawn, under) << "an image without content draws nothing";
}

// Draws three overlapping images in one pass over the rows, then one after another, and expects
// the same bytes.
TEST(StageRigRowCopies, OnePassDrawsWhatBlendingEachInTurnDraws)
{
    std::mt19937 rng(11);
    RowPool pool(2);
    // Uses the shared generator by reference, so successive images get different noise.
    const auto image = [&](int w, int h) {
        QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
        const std::vector<std::uint32_t> pixels = patchyImage(w, h, rng);
        for (int y = 0; y < h; ++y)
            std::copy_n(pixels.data() + std::size_t(y) * std::size_t(w), w,
                reinterpret_cast<std::uint32_t*>(out.scanLine(y)));
        return out;
    };
    // A vignette-like image with a wide clear middle, a mirrored one placed partly off the
    // target, and a grain-like window over everything.
    QImage ring = image(90, 60);
    // Clears columns 15 to 74 in rows 10 to 49.
    for (int y = 10; y < 50; ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(ring.scanLine(y)) + 15, 60, 0u);
    const QImage mirrored = image(50, 40), grain = image(100, 70);
    // Worked out after the middle is cleared, so the runs match the final pixels. The first copy
    // points at them, so they must outlive it.
    const ClearRuns ringRuns = clearRuns(ring);
    // Makes sure row 20 has a long clear run to pass over. The bounds are inequalities because
    // transparent pixels next to the cleared part may widen the run; 75 is one past the last
    // cleared column.
    ASSERT_LE(ringRuns[20].first, 15);
    ASSERT_GE(ringRuns[20].second, 75);
    // The order counts, because blending a over b differs from b over a. The loop below follows
    // the same order.
    const RowCopy copies[] = {
        { &ring, { 3, 2, false }, 0.8, &ringRuns },
        { &mirrored, { 60, 45, true }, 1.0, nullptr },
        { &grain, { -4, -3, false }, 0.5, nullptr },
    };
    QImage base(80, 60, QImage::Format_ARGB32_Premultiplied);
    base.fill(QColor(40, 90, 160));
    // Columns 2 to 76 and rows 1 to 57, which leaves a margin on all four sides of the 80 x 60
    // target. The whole images are compared, so a difference there shows too.
    const QRect clip(2, 1, 75, 57);
    QImage onePass = base, inTurn = base;
    blendRowCopies(onePass, clip, copies, pool);
    // The reference gets no clear runs, so it blends the ring's transparent middle as well. Equal
    // bytes show that skipping it changes nothing.
    for (const RowCopy& c : copies)
        blendImageRows(inTurn, clip, *c.image, c.shift.dx, c.shift.ty, c.shift.mirrored, c.opacity, pool);
    EXPECT_EQ(onePass, inTurn);
    EXPECT_NE(onePass, base);
}
