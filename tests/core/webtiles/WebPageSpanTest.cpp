#include "tests/core/webtiles/WebPageFixtures.h"

#include <QBuffer>
#include <QFile>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace glyphory::test {
namespace {

constexpr int big = 4096; // a budget that never limits the small pages below

// Three row-coded tiles of 100 rows at one pixel per point, 64 points wide: page rows 0–299.
struct CodedPage {
    TempDir dir;
    std::filesystem::path indexPath;
    CodedPage()
    {
        WebPageIndex index { 64, 300, 1, {}, std::nullopt };
        for (int i = 0; i < 3; ++i) {
            const std::string name = "tile" + std::to_string(i) + ".png";
            savePng(rowCoded(64, 100, i * 100), dir / name);
            index.tiles.push_back({ name, double(i * 100), 100, std::nullopt });
        }
        indexPath = writeIndex(dir, index);
    }
};

// Counts the pixels of `image` that differ from `expected(x, y)` by more than `tolerance` in a
// channel, and names the first.
template<class F> testing::AssertionResult pixelsMatch(const QImage& image, F expected, int tolerance = 0)
{
    int wrong = 0;
    std::string first;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb got = image.pixel(x, y);
            const QRgb want = expected(x, y);
            if (std::abs(qRed(got) - qRed(want)) > tolerance
                || std::abs(qGreen(got) - qGreen(want)) > tolerance
                || std::abs(qBlue(got) - qBlue(want)) > tolerance) {
                if (!wrong++)
                    first = "(" + std::to_string(x) + "," + std::to_string(y) + ") is "
                        + QColor(got).name().toStdString() + ", expected "
                        + QColor(want).name().toStdString();
            }
        }
    if (!wrong)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << wrong << " pixels differ; " << first;
}

TEST(WebPageSpan, DrawsTheRowsOfTheSpanAndWhiteBeyondThePage)
{
    const CodedPage page;
    const WebPageTiles tiles(page.indexPath);
    struct Case {
        const char* name;
        double scrollY;
        double height;
    };
    const Case cases[] = {
        { "inside one tile", 10, 50 },
        { "across two tiles", 80, 40 },
        { "across three tiles", 50, 200 },
        { "the top edge", 0, 100 },
        { "the bottom edge", 200, 100 },
        { "past the end", 250, 100 },
        { "above the top", -20, 50 },
        { "the whole page", 0, 300 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = tiles.image(c.scrollY, c.height, 64, big, false);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(64, int(c.height)));
        EXPECT_EQ(image->format(), QImage::Format_RGBX8888);
        EXPECT_EQ(image->colorSpace(), QColorSpace(QColorSpace::SRgb));
        EXPECT_TRUE(pixelsMatch(*image, [&](int x, int y) {
            const int row = int(c.scrollY) + y;
            return row < 0 || row >= 300 ? qRgb(255, 255, 255) : rowCodedPixel(x, row);
        }));
    }
    // Spans that meet no tile give nothing, and so do empty or zero-width spans.
    EXPECT_FALSE(tiles.image(300, 100, 64, big, false));
    EXPECT_FALSE(tiles.image(-100, 100, 64, big, false));
    EXPECT_FALSE(tiles.image(10, 0, 64, big, false));
    EXPECT_FALSE(tiles.image(10, 50, 0, big, false));
}

TEST(WebPageSpan, StretchesEachTileAcrossTheWidthAndDrawsLaterTilesOnTop)
{
    TempDir dir;
    savePng(solid(10, 10, Qt::red), dir / "red.png");
    savePng(solid(10, 10, Qt::blue), dir / "blue.png");
    // Blue covers the lower half of red, and the tiles are narrower than the page.
    const auto path = writeIndex(
        dir, { 40, 100, 1, { { "red.png", 0, 100, 0.1 }, { "blue.png", 50, 50, 0.2 } }, std::nullopt });
    const WebPageTiles tiles(path);
    const auto image = tiles.image(0, 100, 40, big, false);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(40, 100));
    EXPECT_TRUE(pixelsMatch(*image, [](int, int y) { return y < 50 ? qRgb(255, 0, 0) : qRgb(0, 0, 255); }));

    // The same tiles listed the other way round: red is drawn last and hides blue.
    const auto reversed = writeIndex(
        dir, { 40, 100, 1, { { "blue.png", 50, 50, 0.2 }, { "red.png", 0, 100, 0.1 } }, std::nullopt });
    const auto redOnTop = WebPageTiles(reversed).image(0, 100, 40, big, false);
    ASSERT_TRUE(redOnTop);
    EXPECT_TRUE(pixelsMatch(*redOnTop, [](int, int) { return qRgb(255, 0, 0); }));
}

TEST(WebPageSpan, EnlargesTinyPicturesOfVeryTallTiles)
{
    // One pixel standing for ten million points: the span shows a sliver of it, far from the
    // tile's edges, without the tile ever being enlarged whole.
    TempDir dir;
    savePng(solid(1, 1, Qt::red), dir / "dot.png");
    const auto path = writeIndex(dir, { 4, 1e7, 1, { { "dot.png", 0, 1e7, 1e-7 } }, std::nullopt });
    for (const double scrollY : { 0.0, 5e6, 1e7 - 100 }) {
        SCOPED_TRACE(scrollY);
        const auto image = WebPageTiles(path).image(scrollY, 100, 4, big, true);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->size(), QSize(4, 100));
        EXPECT_TRUE(pixelsMatch(*image, [](int, int) { return qRgb(255, 0, 0); }));
    }
}

TEST(WebPageSpan, ShrinksTilesSmoothly)
{
    TempDir dir;
    // One white row in four at 4 pixels per point: shrunk to one pixel per point every row must
    // average to a quarter of white, where a bilinear lookup between two black rows finds black.
    QImage stripes(256, 400, QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, y % 4 == 0 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    savePng(stripes, dir / "stripes.png");
    savePng(solid(256, 400, QColor(0, 200, 0)), dir / "green.png");
    const auto path = writeIndex(
        dir, { 64, 200, 4, { { "stripes.png", 0, 100 }, { "green.png", 100, 100 } }, std::nullopt });
    const WebPageTiles tiles(path);

    ASSERT_EQ(tiles.imageSize(20, 160, 64, 160, false), QSize(64, 160));
    const auto image = tiles.image(20, 160, 64, 160, false);
    ASSERT_TRUE(image);
    // Row 80 is the seam between the tiles (page point 100); one row each side may blend.
    for (int y = 0; y < image->height(); ++y) {
        if (std::abs(y - 80) <= 1)
            continue;
        SCOPED_TRACE(y);
        const QRgb want = y < 80 ? qRgb(64, 64, 64) : qRgb(0, 200, 0);
        for (int x = 0; x < image->width(); ++x) {
            const QRgb got = image->pixel(x, y);
            ASSERT_LE(std::abs(qRed(got) - qRed(want)), 8) << x;
            ASSERT_LE(std::abs(qGreen(got) - qGreen(want)), 8) << x;
            ASSERT_LE(std::abs(qBlue(got) - qBlue(want)), 8) << x;
        }
    }
}

TEST(WebPageSpan, ScalesRowCodedTilesUpAndDownAtTheSeams)
{
    const CodedPage page;
    const WebPageTiles tiles(page.indexPath);
    // Drawn twice as wide: every column appears twice, the rows stay as they are.
    const auto wide = tiles.image(80, 40, 128, big, true);
    ASSERT_TRUE(wide);
    ASSERT_EQ(wide->size(), QSize(128, 40));
    EXPECT_TRUE(pixelsMatch(
        *wide, [](int x, int y) { return qRgb(80 + y, 0, x / 2); }, 1));
    // A budget above the tiles' density draws no denser than they are.
    EXPECT_EQ(tiles.imageSize(80, 40, 64, 80, false), QSize(64, 40));
    // Half the budget: a 64x40 span of rows 80–119 becomes 32x20, each pixel two rows' average.
    const auto half = tiles.image(80, 40, 64, 32, false);
    ASSERT_TRUE(half);
    ASSERT_EQ(half->size(), QSize(32, 20));
    EXPECT_TRUE(pixelsMatch(
        *half, [](int x, int y) { return qRgb(80 + 2 * y, 0, 2 * x); }, 2));
}

TEST(WebPageSpan, ComputesScaleAndPixelSizeFromTheVisibleTiles)
{
    TempDir dir;
    const auto path = writeIndex(dir,
        { 1000, 2000, 2, { { "a.png", 0, 100 }, { "b.png", 100, 100, 3.0 }, { "c.png", 200, 100, 0.5 } },
            std::nullopt });
    const WebPageTiles tiles(path);
    using V = WebPageTiles::Visible;
    struct Case {
        double scrollY, height, width;
        int budget;
        bool full;
        std::optional<V> visible;
        std::optional<QSize> size;
    };
    const Case cases[] = {
        // Edges that only touch do not count.
        { 0, 100, 1000, 2048, false, V { { 0 }, 2 }, QSize(2000, 200) },
        { 50, 100, 1000, 2048, false, V { { 0, 1 }, 2.048 }, QSize(2048, 205) },
        { 100, 500, 1000, 2048, false, V { { 1, 2 }, 2.048 }, QSize(2048, 1024) },
        { 100, 500, 1000, 2048, true, V { { 1, 2 }, 3 }, QSize(3000, 1500) },
        // Densities below 1 still draw at one pixel per point at most the budget allows.
        { 250, 500, 1000, 2048, false, V { { 2 }, 1 }, QSize(1000, 500) },
        { 250, 500, 1000, 500, false, V { { 2 }, 0.5 }, QSize(500, 250) },
        { 250, 500, 1000, 2048, true, V { { 2 }, 1 }, QSize(1000, 500) },
        // Halves round away from zero.
        { 0, 1.75, 2.25, 2048, true, V { { 0 }, 2 }, QSize(5, 4) },
        { 0, 0.75, 1.25, 2048, true, V { { 0 }, 2 }, QSize(3, 2) },
        // Nothing: no tile met, empty span, no width, no budget, sides below a pixel.
        { 300, 100, 1000, 2048, false, std::nullopt, std::nullopt },
        { -50, 50, 1000, 2048, false, std::nullopt, std::nullopt },
        { 0, 0, 1000, 2048, false, std::nullopt, std::nullopt },
        { 0, 100, 0, 2048, false, std::nullopt, std::nullopt },
        { 0, 100, -5, 2048, false, std::nullopt, std::nullopt },
        { 0, 100, 1000, 0, false, V { { 0 }, 0 }, std::nullopt },
        { 0, 100, 1000, -2048, false, V { { 0 }, -2.048 }, std::nullopt },
        { 0, 0.2, 1000, 2048, true, V { { 0 }, 2 }, std::nullopt },
        { NAN, 100, 1000, 2048, false, std::nullopt, std::nullopt },
        { 0, 100, INFINITY, 2048, false, V { { 0 }, 0 }, std::nullopt },
        { 0, 100, INFINITY, 2048, true, V { { 0 }, 2 }, std::nullopt },
        // Bitmaps past the image limits are refused, as a bitmap that cannot be made.
        { 0, 100, 40000, 2048, true, V { { 0 }, 2 }, std::nullopt },
        { 0, 100, 16000, 2048, false, V { { 0 }, 0.128 }, QSize(2048, 13) },
        { 0, 3000, 10000, 2048, true, V { { 0, 1, 2 }, 3 }, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "span " << c.scrollY << "+" << c.height << " width " << c.width
                                        << " budget " << c.budget << (c.full ? " full" : ""));
        const auto visible = tiles.visibleTiles(c.scrollY, c.height, c.width, c.budget, c.full);
        ASSERT_EQ(visible.has_value(), c.visible.has_value());
        if (visible) {
            EXPECT_EQ(visible->positions, c.visible->positions);
            EXPECT_DOUBLE_EQ(visible->scale, c.visible->scale);
        }
        EXPECT_EQ(tiles.imageSize(c.scrollY, c.height, c.width, c.budget, c.full), c.size);
    }
}

TEST(WebPageSpan, ConvertsTilesToSrgbAndDrawsTransparencyOverWhite)
{
    TempDir dir;
    QImage linear = solid(8, 8, QColor(128, 128, 128));
    linear.setColorSpace(QColorSpace::SRgbLinear);
    savePng(linear, dir / "linear.png");
    savePng(solid(8, 8, QColor(0, 0, 0, 0)), dir / "clear.png");
    savePng(solid(8, 8, QColor(0, 0, 0, 128)), dir / "halfblack.png");
    QImage grey(8, 8, QImage::Format_Grayscale8);
    grey.fill(100);
    savePng(grey, dir / "grey.png");
    const auto path = writeIndex(dir,
        { 8, 32, 1,
            { { "linear.png", 0, 8 }, { "clear.png", 8, 8 }, { "halfblack.png", 16, 8 },
                { "grey.png", 24, 8 } },
            std::nullopt });
    const auto image = WebPageTiles(path).image(0, 32, 8, big, false);
    ASSERT_TRUE(image);
    // Linear 128/255 is sRGB 188; transparent shows the white ground; half-covered black is grey.
    const QRgb bands[]
        = { qRgb(188, 188, 188), qRgb(255, 255, 255), qRgb(127, 127, 127), qRgb(100, 100, 100) };
    EXPECT_TRUE(pixelsMatch(
        *image, [&](int, int y) { return bands[y / 8]; }, 2));
    for (int y = 0; y < image->height(); ++y)
        EXPECT_EQ(qAlpha(image->pixel(0, y)), 255);
}

// PNG with the size in its header changed to `width` x `height`, the rest as a 1x1 picture.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    solid(1, 1, Qt::red).save(&buffer, "PNG");
    const auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put32(16, width);
    put32(20, height);
    quint32 crc = 0xffffffff; // over the chunk type and data, bytes 12–28
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(bytes[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    put32(29, ~crc);
    return bytes;
}

TEST(WebPageSpan, GivesNothingWhenAnyTileCannotBeUsed)
{
    TempDir outside;
    savePng(solid(4, 4, Qt::red), outside / "outside.png");
    TempDir dir;
    savePng(solid(4, 4, Qt::red), dir / "good.png");
    writeFile(dir / "text.png", "not a picture");
    writeFile(dir / "huge.png", pngClaiming(100000, 100000).toStdString());
    savePng(solid(WebPageTiles::maxImageSide + 1, 1, Qt::green), dir / "toowide.png");
    std::filesystem::create_symlink(outside / "outside.png", dir / "link.png");
    savePng(solid(WebPageTiles::maxImageSide, 1, Qt::green), dir / "widest.png");

    const char* const broken[] = { "missing.png", "text.png", "huge.png", "toowide.png", "link.png" };
    for (const char* name : broken) {
        SCOPED_TRACE(name);
        const auto path
            = writeIndex(dir, { 4, 8, 1, { { "good.png", 0, 4 }, { name, 4, 4 } }, std::nullopt });
        const WebPageTiles tiles(path);
        EXPECT_TRUE(tiles.image(0, 4, 4, big, false)); // the good tile alone
        EXPECT_TRUE(tiles.imageSize(0, 8, 4, big, false));
        EXPECT_FALSE(tiles.image(0, 8, 4, big, false)); // no partial bitmap
    }
    // The widest tile allowed is still drawn.
    const auto path = writeIndex(dir, { 4, 8, 1, { { "widest.png", 0, 8 } }, std::nullopt });
    const auto image = WebPageTiles(path).image(0, 8, 4, big, false);
    ASSERT_TRUE(image);
    EXPECT_TRUE(pixelsMatch(*image, [](int, int) { return qRgb(0, 255, 0); }));
}

TEST(WebPageSpan, KeepsTheTwoMostRecentTilesOfEachInstance)
{
    const CodedPage page;
    const WebPageTiles tiles(page.indexPath);
    const auto span = [&](const WebPageTiles& t, int tile) {
        return t.image(tile * 100 + 10, 50, 64, big, false).has_value();
    };

    // Once decoded, tiles 0 and 1 no longer need their files.
    ASSERT_TRUE(span(tiles, 0));
    ASSERT_TRUE(span(tiles, 1));
    std::filesystem::remove(page.dir / "tile0.png");
    std::filesystem::remove(page.dir / "tile1.png");
    EXPECT_TRUE(span(tiles, 0));
    EXPECT_TRUE(span(tiles, 1));
    // Another instance of the same index shares none of them.
    EXPECT_FALSE(span(WebPageTiles(page.indexPath), 0));
    // That miss left the cache alone; tile 0 was used before tile 1, so tile 2 pushes it out.
    EXPECT_TRUE(span(tiles, 1));
    EXPECT_TRUE(span(tiles, 2));
    EXPECT_TRUE(span(tiles, 1));
    EXPECT_FALSE(span(tiles, 0));
    // A span across two cached tiles needs no file either.
    std::filesystem::remove(page.dir / "tile2.png");
    EXPECT_TRUE(tiles.image(180, 40, 64, big, false));
}

TEST(WebPageSpan, ServesSpansToSeveralThreadsAtOnce)
{
    // Threads share one instance and each has its own, so the instances' locks and the shared
    // cache (which keeps far fewer tiles than are asked for) are all contended.
    const CodedPage page;
    const WebPageTiles shared(page.indexPath);
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const WebPageTiles own(page.indexPath);
            for (int i = 0; i < 12; ++i) {
                const int scrollY = (t * 37 + i * 23) % 250;
                const WebPageTiles& tiles = i % 2 ? own : shared;
                const auto image = tiles.image(scrollY, 50, 64, big, false);
                if (!image
                    || !pixelsMatch(*image, [&](int x, int y) { return rowCodedPixel(x, scrollY + y); }))
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(WebPageSpan, CommandWritesTheSpanAsPng)
{
    const CodedPage page;
    const auto out = page.dir / "span.png";
    const auto result = runCtl({ "webpage", page.indexPath.string(), "--scroll-y", "80", "--viewport-height",
        "40", "-o", out.string() });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "64x40\n");
    const QImage written(QString::fromStdString(out.string()));
    ASSERT_EQ(written.size(), QSize(64, 40));
    EXPECT_TRUE(pixelsMatch(written, [](int x, int y) { return rowCodedPixel(x, 80 + y); }));

    const auto scaled = runCtl({ "webpage", page.indexPath.string(), "--scroll-y", "0", "--viewport-height",
        "300", "--width", "32", "--max-pixel-size", "150", "-o", out.string() });
    ASSERT_EQ(scaled.exitCode, 0) << scaled.err;
    EXPECT_EQ(scaled.out, "16x150\n");

    writeFile(page.dir / "bad.json", R"({"pageWidth":1,"pageHeight":1,"scale":1,"tiles":[]})");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const Case failures[] = {
        { { (page.dir / "bad.json").string(), "--scroll-y", "0", "--viewport-height", "1", "-o",
              out.string() },
            1, "lists no tiles" },
        { { page.indexPath.string(), "--scroll-y", "900", "--viewport-height", "10", "-o", out.string() }, 1,
            "shows no tile" },
        { { page.indexPath.string(), "--scroll-y", "nan", "--viewport-height", "10", "-o", out.string() }, 2,
            "finite number" },
        { { page.indexPath.string(), "--viewport-height", "10", "-o", out.string() }, 2,
            "missing --scroll-y" },
    };
    for (const auto& c : failures) {
        std::vector<std::string> args { "webpage" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = runCtl(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace glyphory::test
