// Note-page backgrounds: colour texts, patterns, cover-scaled pictures, the presets compiled in,
// the path rules for lesson pictures, the two-picture cache and the refusal of picture bombs.

#include "render/backgrounds/NotesBackgroundImages.h"

#include "tests/render/thumbs/ThumbsFixture.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

QImage canvas(int w, int h, QColor fill = Qt::magenta)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

QImage drawn(const NotesBackground& background, QRectF rect, int w, int h,
    const std::optional<fs::path>& bundle = std::nullopt)
{
    QImage image = canvas(w, h);
    QPainter p(&image);
    NotesBackgroundImages::draw(background, rect, p, bundle);
    p.end();
    return image;
}

TEST(NotesBackgroundImages, ReadsOnlyHashAndSixHexDigits)
{
    struct Case {
        NotesBackground background;
        std::optional<QColor> colour;
    };
    const Case cases[] = {
        { NotesColor { "#0047BB" }, QColor(0, 71, 187) },
        { NotesColor { "#0047bb" }, QColor(0, 71, 187) },
        { NotesPatternBackground { NotesPattern::grid, "#FFFFFF" }, QColor(255, 255, 255) },
        { NotesColor { "0047BB" }, std::nullopt },
        { NotesColor { "#0047BB00" }, std::nullopt },
        { NotesColor { "#0047BG" }, std::nullopt },
        { NotesColor { "#+047BB" }, std::nullopt },
        { NotesPresetBackground { NotesPreset::kraft }, std::nullopt },
        { NotesTransparent {}, std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(NotesBackgroundImages::color(c.background), c.colour)
            << json::dumpCompact(toJson(c.background));
    // No colour and no picture: the page falls back to white.
    EXPECT_EQ(drawn(NotesColor { "0047BB" }, QRectF(0, 0, 10, 10), 10, 10).pixel(5, 5), qRgb(255, 255, 255));
}

TEST(NotesBackgroundImages, DrawsGridAndDotPatternsInTheInkOfTheirPaper)
{
    // A 260-point grid: lines every 10 points from x = 5, 1 point wide, black at 7 % on white.
    const QImage grid
        = drawn(NotesPatternBackground { NotesPattern::grid, "#FFFFFF" }, QRectF(0, 0, 260, 100), 260, 100);
    // A line centred on x = 5 covers half of pixels 4 and 5 (above the first row at y = 5).
    const auto across
        = [](const QImage& image, int x) { return qRed(image.pixel(x - 1, 2)) + qRed(image.pixel(x, 2)); };
    EXPECT_NEAR(across(grid, 5), 2 * 255 - 255 * 0.07, 3);
    EXPECT_NEAR(across(grid, 15), 2 * 255 - 255 * 0.07, 3);
    EXPECT_EQ(qRed(grid.pixel(10, 2)), 255);
    // Over black the ink is white at 9 %.
    const QImage dark
        = drawn(NotesPatternBackground { NotesPattern::grid, "#000000" }, QRectF(0, 0, 260, 100), 260, 100);
    EXPECT_NEAR(across(dark, 5), 255 * 0.09, 3);
    EXPECT_EQ(qRed(dark.pixel(10, 2)), 0);
    // Dots: radius 0.7 points at the crossings; between them the paper shows.
    const QImage dots = drawn(
        NotesPatternBackground { NotesPattern::dots, "#FFFFFF" }, QRectF(0, 0, 2600, 1000), 2600, 1000);
    EXPECT_LT(qRed(dots.pixel(50, 50)), 250);
    EXPECT_EQ(qRed(dots.pixel(60, 50)), 255);
    // Drawing stays inside its rectangle; empty rectangles and transparent pages draw nothing.
    EXPECT_EQ(
        drawn(NotesColor { "#00FF00" }, QRectF(2, 2, 4, 4), 10, 10).pixel(8, 8), QColor(Qt::magenta).rgb());
    EXPECT_EQ(drawn(NotesColor { "#00FF00" }, QRectF(2, 2, 0, 4), 10, 10), canvas(10, 10));
    EXPECT_EQ(drawn(NotesColor { "#00FF00" }, QRectF(2, 2, -4, 4), 10, 10), canvas(10, 10));
    EXPECT_EQ(drawn(NotesTransparent {}, QRectF(0, 0, 10, 10), 10, 10), canvas(10, 10));
}

TEST(NotesBackgroundImages, PresetsAreCompiledIn)
{
    for (const NotesPreset preset : json::allCases<NotesPreset>()) {
        const auto image = NotesBackgroundImages::image(NotesPresetBackground { preset }, std::nullopt);
        ASSERT_TRUE(image) << json::rawValue(preset);
        EXPECT_EQ(image->size(), QSize(1200, 1600));
    }
    const QImage dark = drawn(NotesPresetBackground { NotesPreset::gridDark }, QRectF(0, 0, 30, 40), 30, 40);
    EXPECT_LT(qGray(dark.pixel(15, 20)), 80);
}

class LessonPictures : public ::testing::Test {
protected:
    void SetUp() override
    {
        bundle = dir.path() / "L.glyphory";
        fs::create_directories(bundle / "media");
    }
    // A picture whose top half is red and bottom half blue.
    void writePicture(const std::string& name, int w, int h, QColor top = Qt::red)
    {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QPainter(&image).fillRect(0, 0, w, h / 2, top);
        image.save(QString::fromStdString((bundle / name).string()));
    }
    test::TempDir dir;
    fs::path bundle;
};

TEST_F(LessonPictures, CoversTheRectangleCentredAndClipped)
{
    // 1000 × 1000 into 200 × 100: drawn 200 × 200, 50 points cut above and below, so the split
    // between red and blue lies at the middle.
    writePicture("media/bg.png", 1000, 1000);
    const QImage image = drawn(NotesImage { "media/bg.png" }, QRectF(0, 0, 200, 100), 200, 100, bundle);
    EXPECT_EQ(image.pixel(100, 45), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(100, 55), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(100, 0), qRgb(255, 0, 0));
}

TEST_F(LessonPictures, TakesOnlyPathsInsideTheBundle)
{
    writePicture("media/bg.png", 40, 40);
    writePicture("../outside.png", 40, 40);
    fs::create_directory_symlink(dir.path(), bundle / "media/link");
    const std::string absolute = (bundle / "media/bg.png").string();
    struct Case {
        std::string path;
        std::optional<fs::path> bundle;
        bool allowed;
    };
    const Case cases[] = {
        { "media/bg.png", bundle, true }, { "media/../media/bg.png", bundle, false }, // a parent-folder piece
        { "../outside.png", bundle, false },
        { "media/link/outside.png", bundle, false }, // a link out of the bundle
        { absolute, bundle, false }, // absolute with a bundle
        { absolute, std::nullopt, false }, // absolute outside the cache folders
        { "media/bg.png", std::nullopt, false }, // relative without a bundle
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NotesBackgroundImages::image(NotesImage { c.path }, c.bundle).has_value(), c.allowed)
            << c.path;
        if (!c.allowed && c.bundle) {
            EXPECT_EQ(drawn(NotesImage { c.path }, QRectF(0, 0, 8, 8), 8, 8, c.bundle).pixel(4, 4),
                qRgb(255, 255, 255));
        }
    }
}

TEST_F(LessonPictures, KeepsTheTwoLatestPictures)
{
    for (const char* name : { "media/a.png", "media/b.png", "media/c.png" })
        writePicture(name, 20, 20);
    const auto topOf = [&](const std::string& name) {
        return NotesBackgroundImages::image(NotesImage { name }, bundle)->pixel(10, 2);
    };
    EXPECT_EQ(topOf("media/a.png"), qRgb(255, 0, 0));
    EXPECT_EQ(topOf("media/b.png"), qRgb(255, 0, 0));
    // While kept, a changed file is not read again.
    writePicture("media/a.png", 20, 20, Qt::green);
    EXPECT_EQ(topOf("media/a.png"), qRgb(255, 0, 0));
    // A third picture evicts the oldest insertion: the first is decoded again.
    EXPECT_EQ(topOf("media/c.png"), qRgb(255, 0, 0));
    EXPECT_EQ(topOf("media/a.png"), qRgb(0, 255, 0));
}

std::uint32_t crc32(const std::string& bytes)
{
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        c ^= std::uint8_t(ch);
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

// A PNG whose header claims width × height, with one tiny (wrong) compressed block.
std::string pngHeader(std::uint32_t width, std::uint32_t height)
{
    const auto be32 = [](std::string& out, std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(char(v >> s & 0xFF));
    };
    const auto chunk = [&](std::string& out, const char* type, const std::string& data) {
        be32(out, std::uint32_t(data.size()));
        std::string body = std::string(type, 4) + data;
        out += body;
        be32(out, crc32(body));
    };
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    be32(ihdr, width);
    be32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5); // 8-bit RGBA
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    chunk(png, "IEND", "");
    return png;
}

TEST_F(LessonPictures, RefusesAPictureBombFromItsHeader)
{
    test::writeFile(bundle / "media/bomb.png", pngHeader(100000, 100000));
    test::LogCatcher log("app.glyphory.studio.scene");
    EXPECT_FALSE(NotesBackgroundImages::image(NotesImage { "media/bomb.png" }, bundle));
    EXPECT_TRUE(log.contains("refused picture")) << testing::PrintToString(log.lines());
    EXPECT_EQ(drawn(NotesImage { "media/bomb.png" }, QRectF(0, 0, 8, 8), 8, 8, bundle).pixel(4, 4),
        qRgb(255, 255, 255));
}

} // namespace
} // namespace glyphory
