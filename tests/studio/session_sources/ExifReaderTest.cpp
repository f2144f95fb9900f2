// The camera data of photos whose metadata exiftool wrote, checked against what exiftool reads
// back, and the values that must stay absent: numbers stored as text, rationals over 0.

#include "studio/session/ExifReader.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

// Makes tiny gray pictures with ImageMagick, writes tags into them with exiftool, and compares
// what ExifReader::read returns with exiftool's own reading or with a hand-written ExifInfo. A
// picture has to exist before the exiftool helper runs, because the helper edits it in place. Each
// test skips when either program cannot be run, and works in its own TempDir.
bool haveTools()
{
    return runProcess("exiftool", { "-ver" }).exitCode == 0
        && runProcess("convert", { "-version" }).exitCode == 0;
}

fs::path grayPicture(const TempDir& dir, const std::string& name)
{
    fs::path file = dir / name;
    EXPECT_EQ(runProcess("convert", { "-size", "16x12", "xc:gray", file.string() }).exitCode, 0);
    return file;
}

// The ASSERT returns from this helper alone: after a failed write the calling test carries on,
// with exiftool's error text already reported.
void exiftool(const fs::path& file, std::vector<std::string> args)
{
    args.insert(args.begin(), { "-q", "-overwrite_original" });
    args.push_back(file.string());
    const auto r = runProcess("exiftool", args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// What `exiftool -j -n` says of one tag, as jq prints it.
std::string exiftoolSays(const fs::path& file, const std::string& tag)
{
    const fs::path json = file.string() + ".json";
    // With -n exiftool gives plain numbers, so an exposure of 0.004 is not printed as 1/250. The
    // output is an array with one object per file, hence the .[0] in the jq filter.
    writeFile(json, runProcess("exiftool", { "-j", "-n", file.string() }).out);
    auto out = runProcess("jq", { "-r", ".[0]." + tag, json.string() }).out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// An absent value becomes "null", the word jq prints for a missing key, so both sides agree on
// absence. %.10g drops trailing zeros: 100.0 gives "100" and 2.8 gives "2.8".
std::string text(const std::optional<double>& v)
{
    if (!v)
        return "null";
    char s[64];
    std::snprintf(s, sizeof s, "%.10g", *v);
    return s;
}

} // namespace

TEST(ExifReader, ReadsTheSixValuesExiftoolWrote)
{
    if (!haveTools())
        GTEST_SKIP() << "exiftool or ImageMagick missing";
    TempDir dir;
    const fs::path photo = grayPicture(dir, "photo.jpg");
    exiftool(photo,
        { "-FNumber=2.8", "-ExposureTime=0.004", "-ISO=100", "-FocalLength=4.25",
            "-LensModel=Wide Lens 4.25mm", "-Model=Model One" });
    const auto info = ExifReader::read(photo);
    ASSERT_TRUE(info);
    EXPECT_EQ(text(info->aperture), exiftoolSays(photo, "FNumber"));
    EXPECT_EQ(text(info->shutterSeconds), exiftoolSays(photo, "ExposureTime"));
    EXPECT_EQ(text(info->iso), exiftoolSays(photo, "ISO"));
    EXPECT_EQ(text(info->focalLengthMM), exiftoolSays(photo, "FocalLength"));
    EXPECT_EQ(info->lens, exiftoolSays(photo, "LensModel"));
    EXPECT_EQ(info->camera, exiftoolSays(photo, "Model"));
}

TEST(ExifReader, OddValuesLeaveOnlyTheirOwnFieldAbsent)
{
    if (!haveTools())
        GTEST_SKIP() << "exiftool or ImageMagick missing";
    TempDir dir;
    // exiftool writes the aperture's tag as text when told that the tag is a string.
    const fs::path config = dir / "text.cfg";
    // The config is Perl and has to end in a true value, hence the closing 1. It defines
    // FNumberText for tag 0x829d, so that name is known only to runs that load this file.
    writeFile(config,
        "%Image::ExifTool::UserDefined = ('Image::ExifTool::Exif::Main' => { 0x829d => { Name => "
        "'FNumberText', Writable => 'string', WriteGroup => 'ExifIFD' } });\n1;\n");

    struct Case {
        std::string name;
        std::vector<std::string> tags;
        std::vector<std::string> configTags;
        ExifInfo want;
    };
    // In `want` the second value is the exposure, the third the ISO, the fourth the focal length
    // and the sixth the model. Of the list "400 800" the first number, 400, is expected.
    const std::vector<Case> cases {
        { "iso-list", { "-ISO=400 800", "-Model=M" }, {}, { {}, {}, 400, {}, {}, "M" } },
        { "aperture-text", { "-ExposureTime=0.5", "-Model=M" }, { "-FNumberText=2.8" },
            { {}, 0.5, {}, {}, {}, "M" } },
        { "aperture-over-zero", { "-FNumber=inf", "-FocalLength=26", "-Model=M" }, {},
            { {}, {}, {}, 26, {}, "M" } },
        { "model-only", { "-Model=Only A Model" }, {}, { {}, {}, {}, {}, {}, "Only A Model" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path photo = grayPicture(dir, c.name + ".jpg");
        exiftool(photo, c.tags);
        // A second run adds the text tag to the picture the first run already tagged. exiftool
        // accepts -config only as its first argument, so it goes ahead of the other options.
        if (!c.configTags.empty()) {
            auto args = c.configTags;
            args.insert(args.begin(), { "-config", config.string(), "-q", "-overwrite_original" });
            args.push_back(photo.string());
            ASSERT_EQ(runProcess("exiftool", args).exitCode, 0);
        }
        const auto info = ExifReader::read(photo);
        ASSERT_TRUE(info);
        // Comparing the whole struct also catches a value that turns up in a field meant to stay
        // empty.
        EXPECT_EQ(*info, c.want);
    }
}

TEST(ExifReader, NothingFromFilesWithoutCameraData)
{
    if (!haveTools())
        GTEST_SKIP() << "exiftool or ImageMagick missing";
    TempDir dir;
    EXPECT_FALSE(ExifReader::read(grayPicture(dir, "screen.png")));
    writeFile(dir / "notes.jpg", "these are words, not a picture");
    EXPECT_FALSE(ExifReader::read(dir / "notes.jpg"));
    EXPECT_FALSE(ExifReader::read(dir / "missing.jpg"));
    // A folder with a picture's extension must give an empty result too, not an exception, which
    // would fail the test.
    std::filesystem::create_directory(dir / "folder.jpg");
    EXPECT_FALSE(ExifReader::read(dir / "folder.jpg"));
}

} // namespace glyphory::test
