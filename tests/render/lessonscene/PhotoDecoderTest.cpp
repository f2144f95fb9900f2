// Photos decoded at the needed size, upright, from the formats a lesson holds.

#include "render/scene/PhotoDecoder.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace glyphory::scene {
namespace {

// A picture drawn by ImageMagick: `size` of red with a blue top half, written as `name`.
std::filesystem::path picture(const test::TempDir& dir, const std::string& name, const std::string& size,
    std::vector<std::string> extra = {})
{
    auto file = dir / name;
    std::vector<std::string> args { "-size", size, "xc:red", "-fill", "blue", "-draw",
        "rectangle 0,0 " + size.substr(0, size.find('x')) + ","
            + std::to_string(std::stoi(size.substr(size.find('x') + 1)) / 2 - 1) };
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file.string());
    const auto r = test::runProcess("convert", args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return file;
}

// The JPEG with an EXIF orientation tag inserted after its start marker.
std::filesystem::path withOrientation(const std::filesystem::path& jpeg, std::uint8_t orientation)
{
    // "Exif\0\0", a big-endian TIFF header, one IFD entry: 0x0112 SHORT × 1 = orientation.
    const std::string exif = std::string("Exif\0\0MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 25)
        + char(orientation) + std::string(6, '\0');
    const std::size_t length = exif.size() + 2;
    std::string bytes = test::readFile(jpeg);
    bytes.insert(2, std::string { char(0xFF), char(0xE1), char(length >> 8), char(length & 0xFF) } + exif);
    auto out = jpeg.parent_path() / ("turned-" + jpeg.filename().string());
    test::writeFile(out, bytes);
    return out;
}

TEST(PhotoDecoder, DecodesUprightWithinTheBound)
{
    test::TempDir dir;
    struct Case {
        std::filesystem::path file;
        int maxPixel;
        QSize size;
        QRgb top; // colour near the top-left of the upright picture
    };
    const Case cases[] = {
        { picture(dir, "small.png", "400x300"), 4096, { 400, 300 }, qRgb(0, 0, 255) }, // never enlarged
        { picture(dir, "big.png", "400x300"), 100, { 100, 75 }, qRgb(0, 0, 255) },
        { picture(dir, "one.png", "400x300"), 0, { 1, 1 }, 0 }, // a bound under 1 counts as 1
        // Stored sideways with an orientation tag: read upright, blue half on the right.
        { withOrientation(picture(dir, "turned.jpg", "400x200"), 6), 100, { 50, 100 }, qRgb(255, 0, 0) },
        { picture(dir, "photo.heic", "600x400"), 300, { 300, 200 }, qRgb(0, 0, 255) },
    };
    for (const Case& c : cases) {
        const auto image = decodePhoto(c.file, c.maxPixel);
        ASSERT_TRUE(image) << c.file;
        EXPECT_EQ(image->size(), c.size) << c.file;
        if (c.top == 0)
            continue;
        const QColor got(image->pixel(2, 2));
        const QColor want(c.top);
        EXPECT_NEAR(got.red(), want.red(), 40) << c.file;
        EXPECT_NEAR(got.blue(), want.blue(), 40) << c.file;
    }
}

TEST(PhotoDecoder, UnreadableFilesGiveNoPicture)
{
    test::TempDir dir;
    test::writeFile(dir / "junk.jpg", "not a picture");
    // A HEIF brand over a broken body.
    test::writeFile(dir / "broken.heic",
        std::string("\0\0\0\x18"
                    "ftypheic\0\0\0\0mif1heic",
            24)
            + "garbage");
    for (const auto& name : { "junk.jpg", "broken.heic", "missing.png" })
        EXPECT_FALSE(decodePhoto(dir / name, 256)) << name;
}

} // namespace
} // namespace glyphory::scene
