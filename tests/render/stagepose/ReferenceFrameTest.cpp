// Finished frames of each look against reference pictures kept with the tests, with a
// tolerance, and their structure checked against the stage geometry: size, opaque background,
// the card where its wall puts it (upright), its floor reflection mirrored below it.

#include "PoseTestLayers.h"

#include "render/stage/DepthCompositor.h"
#include "render/stage/geometry/StageFrameGeometry.h"
#include "render/stage/pose/StagePose.h"
#include "render/stage/rig/RowPool.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace glyphory {
namespace {

// The photo's red (220, 30, 30) passes: 220 is over 110 and over 2 * 30. The camera picture's
// colours fail, magenta (200, 60, 200) on blue and yellow (240, 200, 40) on green, so the camera
// can't widen the box measured below.
bool reddish(QRgb c)
{
    return qRed(c) > 110 && qRed(c) > 2 * qGreen(c) && qRed(c) > 2 * qBlue(c);
}
// The photo's green (30, 200, 60) passes, 200 being over 2 * 60, while the near-white paper plate
// fails because its channels are almost equal.
bool greenish(QRgb c)
{
    return qGreen(c) > 90 && qGreen(c) > 2 * qRed(c) && qGreen(c) > 2 * qBlue(c);
}

TEST(ReferenceFrameTest, EachLookMatchesItsReferenceAndTheStageGeometry)
{
    RenderCanvas canvas;
    canvas.width = 1920;
    canvas.height = 1080;
    // A quarter pixel per canvas point: 1920x1080 points draw as 480x270 pixels, which is where
    // the fixed loop bounds and the divisions by 4 below come from.
    canvas.scale = 0.25;
    const PaneLayout layout = test::paneLayout(1920, 1080);
    for (const StageStyle style : { StageStyle::flat, StageStyle::openBook, StageStyle::dolly }) {
        const std::string name(json::rawValue(style));
        SCOPED_TRACE(name);
        RenderLayers layers = test::handLayers(canvas, layout, { .strokes = 3 });
        layers.stageStyle = style;
        layers.selfiePlacement = SelfiePlacement::sidePanel;
        std::vector<std::string> lines;
        // A new compositor for each look, so no rig or cached picture carries over from the look
        // before.
        DepthCompositor compositor(
            false, RowPool::shared(), stagePose([&](std::string_view l) { lines.emplace_back(l); }));
        const auto frame = compositor.render(layers, canvas, 1.0);
        ASSERT_TRUE(frame);
        // Saved before the checks, so a failing run still leaves its picture to compare with the
        // reference.
        frame->save(QString::fromStdString(
            (std::filesystem::temp_directory_path() / ("stagepose-" + name + ".png")).string()));
        // Fatal, because the loops below read pixels by fixed 480x270 bounds.
        ASSERT_EQ(frame->size(), QSize(480, 270));
        for (int y = 0; y < frame->height(); y += 7)
            for (int x = 0; x < frame->width(); x += 7)
                ASSERT_EQ(qAlpha(frame->pixel(x, y)), 255) << x << "," << y;

        // Where the stage geometry puts the card, moved by the stage shift the pose reported.
        stage::StageFrameInput in;
        // These inputs must repeat what the layers asked for. The aspect 64:48 is that of the
        // camera picture handLayers makes.
        in.layout = layout;
        in.notesContent = true;
        in.style = style;
        in.placement = SelfiePlacement::sidePanel;
        in.selfieAspect = 64.0 / 48.0;
        in.selfieSizeFactor = 1;
        in.width = 1920;
        in.height = 1080;
        const auto geo = stage::stageFrameGeometry(in);
        // The shift is on the last line the pose writes; `shift=` is six characters, so the text
        // from there on reads as x, comma, y.
        const auto shiftAt = lines.back().find("shift=");
        double dx = 0, dy = 0;
        char comma;
        std::istringstream(lines.back().substr(shiftAt + 6)) >> dx >> comma >> dy;
        const QRectF card
            = stage::projectedBounds(geo.card.cardRect, geo.card.photoWall, 0, 1920, 1080).translated(dx, dy);
        const QRectF px(card.x() / 4, card.y() / 4, card.width() / 4, card.height() / 4);
        // Coloured pixels of the card in its upper and lower half, bounded by the projection.
        int minX = 480, maxX = 0, minY = 270, maxY = 0;
        for (int y = 0; y < 270; ++y)
            for (int x = 0; x < 480; ++x) {
                const QRgb c = frame->pixel(x, y);
                if (!reddish(c) && !greenish(c))
                    continue;
                // The reflection repeats the photo's colours below the card and would push maxY
                // down, so rows more than two pixels past the projected bottom are left out.
                if (y > px.bottom() + 2)
                    continue; // the reflection
                minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
                maxY = std::max(maxY, y);
                if (reddish(c)) {
                    EXPECT_LT(y, px.center().y() + 2) << "red below the card's middle: not upright";
                }
            }
        // The tolerance of 3 pixels is 12 canvas points. The far sides add 1 because pixel x
        // covers x to x + 1.
        EXPECT_NEAR(minX, px.left(), 3);
        EXPECT_NEAR(maxX + 1, px.right(), 3);
        EXPECT_NEAR(minY, px.top(), 3);
        EXPECT_NEAR(maxY + 1, px.bottom(), 3);

        // Just below the card the reflection shows the card's lower (green) half: mirrored.
        const int below = int(px.bottom()) + 3, mid = int(px.center().x());
        int green = 0, red = 0;
        // 41 pixels around the middle. The reflection is faint, so a lead of 4 levels decides the
        // colour; an unmirrored one would show red here.
        for (int x = mid - 20; x <= mid + 20; ++x) {
            const QRgb c = frame->pixel(x, below);
            green += qGreen(c) > qRed(c) + 4;
            red += qRed(c) > qGreen(c) + 4;
        }
        EXPECT_GT(green, 30) << "reflection at row " << below;
        EXPECT_EQ(red, 0);

        // Against the kept reference.
        const QImage reference(QString::fromStdString(
            test::sourcePath("tests/render/stagepose/reference/" + name + ".png").string()));
        // A missing file loads as a null image of another size and ends here too; `continue` still
        // lets the other looks be compared.
        if (reference.size() != frame->size()) {
            ADD_FAILURE() << "no reference picture of " << frame->width() << "x" << frame->height() << " for "
                          << name;
            continue;
        }
        const QImage ref = reference.convertToFormat(QImage::Format_ARGB32);
        const QImage out = frame->convertToFormat(QImage::Format_ARGB32);
        double total = 0;
        int far = 0;
        for (int y = 0; y < 270; ++y)
            for (int x = 0; x < 480; ++x) {
                const QRgb a = out.pixel(x, y), b = ref.pixel(x, y);
                const int d = std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                    std::abs(qBlue(a) - qBlue(b)) });
                total += d;
                far += d > 12;
            }
        // The mean catches a slight change over the whole frame, the count a strong change in a
        // small patch: at most 647 of the 129600 pixels may differ by more than 12 levels.
        EXPECT_LT(total / (480 * 270), 1.5);
        EXPECT_LT(far, 480 * 270 / 200);
    }
}

} // namespace
} // namespace glyphory
