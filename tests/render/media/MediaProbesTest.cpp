// Media lengths, page pictures, opaque sRGB and the black-bar analysis of photos.

#include "render/media/MediaProbes.h"

#include "tests/render/media/MediaFixtures.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace glyphory::media {
namespace {

using test::ffmpeg;

// Checks the media probes on small inputs with known answers: stream lengths, page pictures scaled
// to a width limit, transparency laid on white, and the area inside black bars. The files are made
// with ffmpeg or QImage in a temporary folder. Unusable input gives a neutral answer: zero
// seconds, no image, or the whole picture as bounds.
TEST(MediaDuration, MeasuresTheLongestStreamOfTheType)
{
    test::TempDir dir;
    ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1.5",
        (dir / "tone.wav").string() });
    ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "aac",
        (dir / "tone.m4a").string() });
    // Two video streams of 4 s and 6 s.
    ffmpeg({ "-f", "lavfi", "-i", "color=c=gray:s=32x32:r=5:d=4", "-f", "lavfi", "-i",
        "color=c=white:s=32x32:r=5:d=6", "-map", "0", "-map", "1", "-c:v", "libx264", "-preset", "ultrafast",
        (dir / "two.mp4").string() });
    test::writeFile(dir / "notes.txt", "plain text, not media");

    struct Case {
        const char* file;
        MediaType type;
        double seconds;
        double tolerance;
    };
    // The wav is exact, while AAC stores blocks of 1024 samples: 2 s at 44100 Hz is 86.13 blocks,
    // so its length may be off by a block or so. A missing file, plain text and a file without the
    // asked stream type all measure 0.
    const Case cases[] = {
        { "tone.wav", MediaType::audio, 1.5, 1e-9 },
        { "tone.m4a", MediaType::audio, 2, 0.05 },
        { "two.mp4", MediaType::video, 6, 1e-6 },
        { "two.mp4", MediaType::audio, 0, 0 },
        { "tone.wav", MediaType::video, 0, 0 },
        { "notes.txt", MediaType::audio, 0, 0 },
        { "missing.wav", MediaType::audio, 0, 0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(mediaDuration(dir / c.file, c.type), c.seconds, c.tolerance) << c.file;
}

// The format has an alpha channel even when the colour is opaque, so a result without one shows
// that it was converted.
QImage solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(WebPageImage, DecodesAtMostTheLimitWideKeepingProportions)
{
    test::TempDir dir;
    struct Case {
        QSize stored;
        int limit;
        QSize decoded;
    };
    // Only the width is compared with the limit: 324 wide is halved to 162, taking 2000 down to
    // 1000, while 100×500 stays as it is under 162 despite its height. A limit of 0 still gives
    // one pixel and not an empty image.
    const Case cases[] = {
        { { 100, 500 }, 162, { 100, 500 } }, // narrower than the limit: full size
        { { 324, 2000 }, 162, { 162, 1000 } },
        { { 400, 100 }, 100, { 100, 25 } }, // a wide page is limited by its width too
        { { 50, 50 }, 0, { 1, 1 } },
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto file = dir / ("page" + std::to_string(n++) + ".png");
        ASSERT_TRUE(
            solid(c.stored.width(), c.stored.height(), Qt::red).save(QString::fromStdString(file.string())));
        const auto image = loadWebPageImage(file, c.limit);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), c.decoded) << c.stored.width() << "x" << c.stored.height();
        EXPECT_FALSE(image->hasAlphaChannel());
    }
    test::writeFile(dir / "broken.png", "not a picture");
    EXPECT_FALSE(loadWebPageImage(dir / "broken.png", 100));
    EXPECT_FALSE(loadWebPageImage(dir / "missing.png", 100));
}

TEST(OpaqueSRGB, TransparencyBecomesWhite)
{
    QImage image = solid(4, 2, Qt::transparent);
    // One opaque pixel, to show that existing colour survives while the clear pixels around it
    // turn white.
    image.setPixelColor(0, 0, QColor(0, 0, 255));
    const QImage out = opaqueSRGB(image);
    EXPECT_FALSE(out.hasAlphaChannel());
    EXPECT_EQ(out.size(), image.size());
    EXPECT_EQ(out.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(out.pixelColor(3, 1), QColor(Qt::white));
    // A second pass over an already opaque picture must change nothing.
    const QImage again = opaqueSRGB(out);
    EXPECT_EQ(again, out);
}

TEST(ContentBounds, FindsBlackBarsWithinTheirLimits)
{
    // A fully black picture trims the most each side may lose.
    const QImage black = solid(512, 512, Qt::black);
    const int A = 256;
    // Whole-number division: 768 / 10 gives 76 and 1792 / 10 gives 179. The kept span is therefore
    // 179 − 76 = 103 of 256, the same figures as written out for x and width below.
    const int n = (3 * A) / 10;
    const int m = (7 * A) / 10;
    const QRectF all = contentBounds(black);
    EXPECT_DOUBLE_EQ(all.x(), 76 / 256.0);
    EXPECT_DOUBLE_EQ(all.width(), 103 / 256.0);
    EXPECT_DOUBLE_EQ(all.y(), double(n) / A);
    EXPECT_DOUBLE_EQ(all.height(), double(m - n) / A);

    EXPECT_EQ(contentBounds(solid(300, 200, Qt::gray)), QRectF(0, 0, 1, 1));

    // Letterbox: 1000 × 500 with black bands of 50 rows top and bottom; analysed at 256 × 128.
    QImage letterbox = solid(1000, 500, Qt::black);
    {
        // The inner block ends the painter before the image is analysed, so all drawing is
        // finished by then.
        QPainter p(&letterbox);
        p.fillRect(QRect(0, 50, 1000, 400), Qt::white);
    }
    const QRectF box = contentBounds(letterbox);
    EXPECT_DOUBLE_EQ(box.x(), 0);
    EXPECT_DOUBLE_EQ(box.width(), 1);
    // 50 of 500 rows is 0.1, which is 12.8 rows at the analysed height of 128. The edge falls
    // inside a row, so one row of error is allowed here, and two for the height, which depends on
    // both edges.
    EXPECT_NEAR(box.y(), 0.1, 1.0 / 128);
    EXPECT_NEAR(box.height(), 0.8, 2.0 / 128);

    // A null image has no bars to find and counts as wholly content.
    EXPECT_EQ(contentBounds(QImage()), QRectF(0, 0, 1, 1));
}

} // namespace
} // namespace glyphory::media
