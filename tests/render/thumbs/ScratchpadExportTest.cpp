// The scratchpad picture copied beside an exported video.

#include "render/exports/ScratchpadExport.h"
#include "render/thumbs/ScratchpadSnapshot.h"

#include "tests/render/thumbs/ThumbsFixture.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using test::ThumbLesson;

// Each case first plants a different file under the expected name, so equal bytes afterwards prove
// both the chosen name and that an older copy is replaced.
TEST(ScratchpadExport, CopiesThePictureBesideTheVideoUnderTheTitle)
{
    test::TempDir dir;
    ThumbLesson l = ThumbLesson::make(dir.path(), "Pad lesson");
    const fs::path video = dir / "exports/Light - Shadow- Part 1.mp4";
    fs::create_directories(video.parent_path());
    struct Case {
        std::optional<std::string> title;
        std::string file;
    };
    // Outer spaces are dropped and "/" and ":" each become "-", a blank title falls back to the
    // project name "Pad lesson", and "../up" loses its dots and turns into "-up", so a title
    // cannot climb out of the folder.
    const Case cases[] = {
        { "  Light / Shadow: Part 1 ", "Light - Shadow- Part 1 Scratchpad.png" },
        { "   ", "Pad lesson Scratchpad.png" },
        { "../up", "-up Scratchpad.png" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        test::writeFile(video.parent_path() / c.file, "an older copy");
        l.project.title = c.title;
        l.save();
        scratchpadPNGExport(l.bundle, video);
        const auto picture = ScratchpadSnapshot::url(l.bundle);
        ASSERT_TRUE(picture);
        EXPECT_EQ(test::readFile(video.parent_path() / c.file), test::readFile(*picture));
    }
    EXPECT_FALSE(fs::exists(dir / "up Scratchpad.png")) << "nothing outside the video's folder";
}

TEST(ScratchpadExport, WritesNothingWithoutInkAndFailsOnAnUnreadableLesson)
{
    test::TempDir dir;
    ThumbLesson l = ThumbLesson::make(dir.path(), "Plain");
    fs::create_directories(dir / "out");
    // Without strokes there is no picture to copy, and the export returns without throwing or
    // creating a file.
    l.strokes.clear();
    l.save();
    scratchpadPNGExport(l.bundle, dir / "out/Plain.mp4");
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    // This lesson has ink, so there is a picture to copy, but the folder "missing" was not created
    // and the export has to throw.
    ThumbLesson inked = ThumbLesson::make(dir.path(), "Inked");
    EXPECT_THROW(scratchpadPNGExport(inked.bundle, dir / "missing/Inked.mp4"), Error);
}

} // namespace
} // namespace glyphory
