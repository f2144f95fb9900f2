// What the CPU backend draws: orientation, perspective placement, resampling and blur against
// OpenCV, and a composed frame's bytes against the ffmpeg command line.

#include "render/stage/DepthCompositor.h"
#include "render/stage/rig/CpuBackend.h"
#include "render/stage/rig/Kernels.h"
#include "render/stage/rig/RowPool.h"
#include "render/stage/rig/StageRig.h"
#include "render/video/PixelBufferPool.h"

#include "tests/render/stagerig/RigTestImages.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>

using namespace glyphory;
using namespace glyphory::test;

namespace {

RenderCanvas canvas(std::int64_t w, std::int64_t h, double scale = 1)
{
    RenderCanvas c;
    c.width = w;
    c.height = h;
    c.scale = scale;
    return c;
}

void place(RigLayer* pose, RigLayer* image, QRectF frame)
{
    pose->bounds = QRectF(0, 0, frame.width(), frame.height());
    pose->position = frame.center();
    image->bounds = pose->bounds;
    image->position = QPointF(frame.width() / 2, frame.height() / 2);
}

double brightness(const QImage& image, int x, int y)
{
    const QRgb p = image.pixel(x, y);
    return (qRed(p) + qGreen(p) + qBlue(p)) / 3.0;
}

// Sub-pixel position along a line of samples where the coverage crosses one half.
std::optional<double> crossing(const std::vector<double>& coverage, double origin, bool rising)
{
    for (size_t i = 1; i < coverage.size(); ++i) {
        const double a = coverage[i - 1], b = coverage[i];
        if (rising ? (a < 0.5 && b >= 0.5) : (a >= 0.5 && b < 0.5))
            return origin + double(i - 1) + 0.5 + (0.5 - a) / (b - a);
    }
    return std::nullopt;
}

} // namespace

TEST(StageRigDrawing, CardIsUprightReflectionMirroredAndShadowFallsBelow)
{
    RowPool pool(2);
    auto rig = StageRig::make(false, { 400, 360 }, 1, pool);
    ASSERT_TRUE(rig);
    rig->overlay->hidden = true;
    rig->pixelRoot->backgroundColor = QColor(128, 128, 128);
    const QImage card = orientationCard(200, 100);
    place(rig->cardPose, rig->card, QRectF(100, 70, 200, 100));
    rig->card->contents = card;
    rig->card->shadow.opacity = 1;
    rig->card->shadow.radius = 4;
    rig->card->shadow.offset = QPointF(0, -20);
    place(rig->reflectionPose, rig->reflection, QRectF(100, 225, 200, 100));
    rig->reflection->contents = card; // un-flipped: comes out mirrored
    ASSERT_TRUE(rig->draw());
    const QImage& out = rig->texture;

    EXPECT_GT(qRed(out.pixel(200, 85)), 180); // red top
    EXPECT_GT(qBlue(out.pixel(200, 155)), 180); // blue bottom
    EXPECT_GT(qGreen(out.pixel(105, 120)), 150); // green stripe on the left
    EXPECT_GT(qBlue(out.pixel(200, 240)), 150); // the reflection shows the bottom first
    EXPECT_GT(qRed(out.pixel(200, 310)), 150);
    EXPECT_GT(qGreen(out.pixel(105, 275)), 120); // still on the left: mirrored top to bottom only
    EXPECT_LT(brightness(out, 200, 182), 70); // the shadow falls below the card
    EXPECT_NEAR(brightness(out, 200, 60), 128, 2); // and not above it
    EXPECT_TRUE(out.save(QString::fromStdString(
        (std::filesystem::temp_directory_path() / "stagerig-orientation.png").string())));
}

TEST(StageRigDrawing, PosedCardCornersFollowTheProjection)
{
    RowPool pool(2);
    auto rig = StageRig::make(false, { 640, 360 }, 1, pool);
    ASSERT_TRUE(rig);
    rig->overlay->hidden = true;
    rig->pixelRoot->backgroundColor = QColor(0, 0, 0);
    rig->world->sublayerTransform = Mat4::perspective(1600); // the stage camera about the canvas centre
    QImage white(300, 200, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::white);
    place(rig->cardPose, rig->card, QRectF(170, 80, 300, 200));
    const double yaw = 30 * std::numbers::pi / 180;
    rig->cardPose->transform = Mat4::rotation(yaw, 0, 1, 0);
    rig->card->contents = white;

    // The projection model: eye 1600 points in front of the canvas centre (320, 180).
    const auto project = [&](double x, double y) { // card-local, from its centre
        const double z = -x * std::sin(yaw);
        const double w = 1 - z / 1600;
        return QPointF(320 + x * std::cos(yaw) / w, 180 + y / w);
    };
    const DisplayList list = rig->displayList();
    const auto quad = std::find_if(
        list.quads.begin(), list.quads.end(), [](const PosedQuad& q) { return q.name == "card"; });
    ASSERT_NE(quad, list.quads.end());
    // The image's first row is the card's top once flipped upright.
    const std::pair<QPointF, QPointF> corners[]
        = { { { 0, 0 }, project(-150, -100) }, { { 300, 0 }, project(150, -100) },
              { { 0, 200 }, project(-150, 100) }, { { 300, 200 }, project(150, 100) } };
    for (const auto& [uv, expected] : corners) {
        double x, y, w;
        quad->homography.project(uv.x(), uv.y(), x, y, w);
        EXPECT_NEAR(x, expected.x(), 1e-6);
        EXPECT_NEAR(y, expected.y(), 1e-6);
    }

    ASSERT_TRUE(rig->draw());
    const QImage& out = rig->texture;
    const auto cover
        = [&](int x, int y) { return out.rect().contains(x, y) ? brightness(out, x, y) / 255 : 0.0; };
    // Left and right edges on rows, top and bottom edges on columns, inside the corners.
    const QPointF tl = project(-150, -100), tr = project(150, -100), bl = project(-150, 100),
                  br = project(150, 100);
    const auto along = [](QPointF a, QPointF b, double t) { return a + (b - a) * t; };
    double worst = 0;
    for (double t = 0.1; t <= 0.9; t += 0.1) {
        for (auto [a, b, vertical, rising] : { std::tuple { tl, bl, true, true }, { tr, br, true, false },
                 std::tuple { tl, tr, false, true }, { bl, br, false, false } }) {
            const QPointF e = along(a, b, t);
            std::vector<double> line;
            line.reserve(13);
            const int from = int(std::floor(vertical ? e.x() : e.y())) - 6;
            for (int i = 0; i < 13; ++i)
                line.push_back(vertical ? cover(from + i, int(e.y())) : cover(int(e.x()), from + i));
            const auto found = crossing(line, from, rising);
            ASSERT_TRUE(found);
            // The edge at that row or column: the expected line through a and b.
            double expected;
            if (vertical) {
                const double y = int(e.y()) + 0.5;
                expected = a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y());
            } else {
                const double x = int(e.x()) + 0.5;
                expected = a.y() + (b.y() - a.y()) * (x - a.x()) / (b.x() - a.x());
            }
            worst = std::max(worst, std::abs(*found - expected));
        }
    }
    EXPECT_LE(worst, 1.0);
}

TEST(StageRigDrawing, WarpMatchesOpenCvPerspective)
{
    RowPool pool(2);
    CpuBackend backend(pool);
    TempDir dir;
    // OpenCV resamples at 1/32 pixel, so a full-contrast one-pixel step would differ by up to
    // 255/64 levels through the reference's own rounding; the fixture's edges span two pixels.
    const QImage src = kernels::gaussianBlur(texturedPicture(300, 200), 1.0, pool);
    ASSERT_TRUE(src.save(QString::fromStdString((dir / "src.png").string())));
    struct Case {
        const char* name;
        Mat4 h;
        bool affine;
    };
    // A pitched plane seen by the stage camera, and a rotated, scaled one (affine).
    const Mat4 pitched = Mat4::translation(-150, -100, 0) * Mat4::rotation(0.5, 1, 0, 0)
        * Mat4::translation(200, 150, 0) * Mat4::translation(-200, -150, 0) * Mat4::perspective(400)
        * Mat4::translation(200, 150, 0);
    const Mat4 turned = Mat4::translation(-150, -100, 0) * Mat4::rotation(0.3, 0, 0, 1)
        * Mat4::scale(1.15, 0.9, 1) * Mat4::translation(200, 150, 0);
    for (const Case& k :
        { Case { "perspective", pitched.flattened(), false }, Case { "affine", turned, true } }) {
        QImage ours(400, 300, QImage::Format_ARGB32_Premultiplied);
        ours.fill(Qt::transparent);
        EXPECT_EQ(backend.warp(ours, ours.rect(), src, k.h, 1.0), k.affine) << k.name;
        const std::string oursPath = (dir / (std::string(k.name) + ".png")).string();
        ASSERT_TRUE(ours.save(QString::fromStdString(oursPath)));
        // Ours maps pixel edges with row vectors; OpenCV maps pixel centres with column vectors.
        const Mat4 h = k.h.homography();
        const double m[3][3] = { { h.m11, h.m21, h.m41 }, { h.m12, h.m22, h.m42 }, { h.m14, h.m24, h.m44 } };
        double c[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                // T(-0.5) · M · T(+0.5)
                double v = m[i][j];
                if (j == 2)
                    v += 0.5 * (m[i][0] + m[i][1]);
                c[i][j] = v;
            }
        for (int j = 0; j < 3; ++j) {
            c[0][j] -= 0.5 * (j == 2 ? (m[2][0] + m[2][1]) * 0.5 + m[2][2] : m[2][j]);
            c[1][j] -= 0.5 * (j == 2 ? (m[2][0] + m[2][1]) * 0.5 + m[2][2] : m[2][j]);
        }
        std::vector<std::string> args { "warp", (dir / "src.png").string(), oursPath };
        for (auto& row : c)
            for (double v : row) {
                char text[64];
                std::snprintf(text, sizeof text, "%.17g", v);
                args.push_back(text);
            }
        const std::string out = cvCheck(args);
        double maxdiff = 1e9;
        int interior = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "maxdiff %lf interior %d", &maxdiff, &interior), 2) << out;
        EXPECT_GT(interior, 20000) << k.name;
        EXPECT_LE(maxdiff, 3.0) << k.name;
    }
}

TEST(StageRigKernels, GaussianBlurMatchesOpenCvWithReplicatedBorders)
{
    RowPool pool(2);
    TempDir dir;
    const QImage src = texturedPicture(550, 310);
    ASSERT_TRUE(src.save(QString::fromStdString((dir / "src.png").string())));
    for (double sigma : { 0.9, 1.5, 3.0, 30.0 }) {
        const QImage ours = kernels::gaussianBlur(src, sigma, pool);
        ASSERT_EQ(ours.size(), src.size());
        const std::string path = (dir / "blur.png").string();
        ASSERT_TRUE(ours.save(QString::fromStdString(path)));
        const std::string out = cvCheck({ "blur", (dir / "src.png").string(), path, std::to_string(sigma) });
        double psnr = 0;
        ASSERT_EQ(std::sscanf(out.c_str(), "psnr %lf", &psnr), 1) << out;
        EXPECT_GE(psnr, 40.0) << "sigma " << sigma;
    }
}

TEST(StageRigDrawing, BufferFrameBytesMatchTheFfmpegReadingOfThem)
{
    RowPool pool(2);
    const QImage card = texturedPicture(240, 150);
    // A hand-posed frame: a turned card with a shadow, its glow and its reflection.
    const auto pose
        = [card](StageEffects& c, StageRig& rig, const RenderLayers&, const RenderCanvas&, double) {
              rig.world->sublayerTransform = Mat4::perspective(1600);
              place(rig.cardPose, rig.card, QRectF(50, 20, 150, 94));
              rig.cardPose->transform = Mat4::rotation(0.35, 0, 1, 0);
              rig.card->contents = card;
              rig.card->masksToBounds = true;
              rig.card->cornerRadius = 8;
              rig.card->shadow.opacity = 0.6;
              rig.card->shadow.radius = 10;
              place(rig.glowPose, rig.glow, QRectF(30, 5, 190, 124));
              rig.glow->contents = c.cardGlow(card).value_or(QImage());
              place(rig.reflectionPose, rig.reflection, QRectF(50, 114, 150, 94));
              rig.reflection->contents = c.cardReflection(card, QRectF(50, 20, 150, 94)).value_or(QImage());
          };
    DepthCompositor compositor(false, pool, pose);
    const RenderCanvas c = canvas(250, 140);
    RenderLayers layers;
    PixelBuffer buffer(250, 140);
    ASSERT_GT(buffer.bytesPerRow(), 250 * 4); // rows padded: the stride matters
    ASSERT_TRUE(compositor.render(layers, buffer, c, false, 1.0));
    const auto image = compositor.render(layers, c, 1.0);
    ASSERT_TRUE(image);

    TempDir dir;
    {
        std::ofstream raw(dir / "frame.bgra", std::ios::binary);
        for (int y = 0; y < buffer.height(); ++y)
            raw.write(reinterpret_cast<const char*>(buffer.row(y)), std::streamsize(buffer.width()) * 4);
    }
    ASSERT_TRUE(image->save(QString::fromStdString((dir / "ours.png").string())));
    const ProcessResult r = runProcess("ffmpeg",
        { "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s", "250x140", "-i",
            (dir / "frame.bgra").string(), "-frames:v", "1", (dir / "ffmpeg.png").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage fromFfmpeg = QImage(QString::fromStdString((dir / "ffmpeg.png").string()))
                                  .convertToFormat(QImage::Format_ARGB32);
    const QImage fromOurs
        = QImage(QString::fromStdString((dir / "ours.png").string())).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(fromFfmpeg.size(), QSize(250, 140));
    EXPECT_EQ(fromFfmpeg, fromOurs);
    // The frame is not flat: the card is really there.
    EXPECT_GT(brightness(fromOurs, 125, 67), 40);
    image->save(
        QString::fromStdString((std::filesystem::temp_directory_path() / "stagerig-frame.png").string()));
}

// Soft quads are drawn small and scaled up by 2 or 4 (the phases of each output row worked out
// apart and interleaved): across a gradient the result must rise steadily, with no phase of the
// scale-up out of place.
TEST(StageRigDrawing, SoftQuadsScaleUpSmoothlyAtHalfAndQuarterSize)
{
    RowPool pool(3);
    CpuBackend backend(pool);
    QImage ramp(61, 37, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < ramp.height(); ++y)
        for (int x = 0; x < ramp.width(); ++x)
            ramp.setPixel(x, y, qRgb(x * 4, y * 6, 128));
    for (const double zoom : { 2.5, 6.0 }) {
        DisplayList list;
        list.pixelSize = QSize(401, 251);
        list.background = Qt::black;
        PosedQuad quad;
        quad.name = "glow";
        quad.image = ramp;
        quad.homography = Mat4::scale(zoom, zoom, 1) * Mat4::translation(7, 5, 0);
        quad.soft = true;
        list.quads.push_back(quad);
        QImage out(list.pixelSize, QImage::Format_ARGB32_Premultiplied);
        ASSERT_TRUE(backend.draw(list, out));
        // Short of the far edges, where the coverage falls off over a few reduced pixels.
        const int right = std::min(out.width(), int(7 + 61 * zoom)) - 12;
        const int bottom = std::min(out.height(), int(5 + 37 * zoom)) - 12;
        for (int y = 10; y < bottom; y += 3)
            for (int x = 12; x < right; ++x)
                ASSERT_LE(qRed(out.pixel(x, y)), qRed(out.pixel(x + 1, y)))
                    << zoom << " at " << x << "," << y;
        for (int x = 12; x < right; x += 5)
            for (int y = 10; y < bottom; ++y)
                ASSERT_LE(qGreen(out.pixel(x, y)), qGreen(out.pixel(x, y + 1)))
                    << zoom << " at " << x << "," << y;
    }
}

// Work kept from one frame for the next (resampled planes, scaled-up soft runs) must give the
// very pixels a backend drawing the frame from nothing gives, still or moved.
TEST(StageRigDrawing, FramesFromKeptWorkEqualFreshDrawing)
{
    RowPool pool(3);
    CpuBackend kept(pool);
    QImage card(120, 80, QImage::Format_ARGB32_Premultiplied);
    QImage glow(30, 20, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            card.setPixel(x, y, qRgb(x * 2, y * 3, 90));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            glow.setPixel(x, y, qPremultiply(qRgba(250, 200, 60, (x * y) % 200)));
    const auto frame = [&](double glowShift) {
        DisplayList list;
        list.pixelSize = QSize(320, 200);
        list.background = QColor(20, 30, 40);
        PosedQuad back;
        back.name = "card";
        back.image = card;
        back.sourceKey = 11;
        back.homography = Mat4::scale(1.3, 1.1, 1) * Mat4::translation(40.25, 30.5, 0);
        PosedQuad soft;
        soft.name = "glow";
        soft.image = glow;
        soft.sourceKey = 12;
        soft.soft = true;
        soft.opacity = 0.8;
        soft.homography = Mat4::scale(6, 6, 1) * Mat4::translation(20 + glowShift, 10, 0);
        PosedQuad halo = soft;
        halo.name = "halo";
        halo.sourceKey = 13;
        halo.homography = Mat4::scale(2.5, 2.5, 1) * Mat4::translation(150, 60 + glowShift, 0);
        list.quads = { back, soft, halo };
        return list;
    };
    for (const double shift : { 0.0, 0.0, 0.0, 0.0, 3.5, 3.5, 3.5 }) {
        const DisplayList list = frame(shift);
        QImage ours(list.pixelSize, QImage::Format_ARGB32_Premultiplied);
        QImage fresh(list.pixelSize, QImage::Format_ARGB32_Premultiplied);
        ASSERT_TRUE(kept.draw(list, ours));
        CpuBackend once(pool);
        ASSERT_TRUE(once.draw(list, fresh));
        ASSERT_EQ(ours, fresh) << "shift " << shift;
    }
}

// A shadow kept for a caster whose colours changed but not its alpha (a new video frame on a
// card) must be the shadow a fresh backend casts; a new alpha, colour or blur must not reuse it.
TEST(StageRigDrawing, ShadowsKeptAcrossNewCasterPixelsEqualFreshDrawing)
{
    RowPool pool(3);
    CpuBackend kept(pool);
    struct Frame {
        int seed; // the caster's colours
        int cut; // transparent columns at its right edge
        QColor colour;
        double sigma;
    };
    const QColor black(0, 0, 0, 200), blue(20, 30, 160, 200);
    const Frame frames[] = {
        { 0, 0, black, 12 },
        { 1, 0, black, 12 }, // new pixels, same alpha
        { 2, 0, black, 12 },
        { 3, 9, black, 12 }, // the coverage changed
        { 4, 9, blue, 12 }, // the shadow's colour changed
        { 5, 9, blue, 6 }, // its blur changed
        { 6, 0, black, 12 },
    };
    for (const Frame& f : frames) {
        QImage card(150, 100, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < card.height(); ++y)
            for (int x = 0; x < card.width(); ++x)
                card.setPixel(x, y,
                    x >= card.width() - f.cut
                        ? 0u
                        : qRgb((x * 3 + f.seed * 40) & 255, (y * 5 + f.seed) & 255, 70));
        DisplayList list;
        list.pixelSize = QSize(360, 240);
        list.background = QColor(200, 200, 190);
        PosedQuad quad;
        quad.name = "card";
        quad.image = card;
        quad.sourceKey = 100 + f.seed; // a new picture every frame
        quad.homography = Mat4::scale(1.2, 1.2, 1) * Mat4::translation(90, 50, 0);
        quad.shadow = QuadShadow { f.colour, 0.8, 0, 12, f.sigma };
        list.quads = { quad };
        QImage ours(list.pixelSize, QImage::Format_ARGB32_Premultiplied);
        QImage fresh(list.pixelSize, QImage::Format_ARGB32_Premultiplied);
        ASSERT_TRUE(kept.draw(list, ours));
        CpuBackend once(pool);
        ASSERT_TRUE(once.draw(list, fresh));
        ASSERT_EQ(ours, fresh) << "frame " << f.seed;
    }
}
