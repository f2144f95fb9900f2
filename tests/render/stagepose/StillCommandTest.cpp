// glyphoryctl still and contact-sheet on the fixture lesson, run as the real program with the
// real environment switches.

#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace glyphory {
namespace {

// Runs glyphoryctl as a child process and judges it from outside, by its exit code, its output
// text and the images it writes. One lesson is built and saved before the first test, and the
// still, contact-sheet and refusal tests share its bundle, while the render test makes a lesson of
// its own. Successful runs of still, contact-sheet and render go through ctlWith, which turns on
// one debug switch for that child, and the lines it prints to stderr are then counted or compared.
class StillCommandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder must exist first, since the fixture is made at its path; teardown deletes the
        // two in reverse.
        dir = new test::TempDir();
        fixture = new test::FixtureLesson(test::FixtureLesson::make(dir->path(), { .video = false }));
        // Notes beside the photo: a layout split and ink on the first note page.
        fixture->project.layout = std::vector<LayoutSample> { { 0, false, 0.62, {} } };
        fixture->strokes
            = { test::FixtureLesson::stroke(fixture->photoA, NotePane { fixture->pageOne }, 1, 3, 5) };
        // The child process is handed only the bundle's path, so the layout and ink set above must
        // be on disk before a test starts it.
        fixture->save();
    }
    static void TearDownTestSuite()
    {
        delete fixture;
        delete dir;
    }
    static test::ProcessResult ctlWith(const std::string& env, const std::vector<std::string>& args)
    {
        // The env program sets the one NAME=value for the child alone, so a switch cannot leak
        // into this process or a later run.
        std::vector<std::string> all { env, GLYPHORY_CTL_PATH };
        all.insert(all.end(), args.begin(), args.end());
        return test::runProcess("env", all);
    }
    static std::size_t count(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        // The search moves on by one character, so overlapping matches count too: "aa" is found
        // twice in "aaa".
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Static because googletest makes a new StillCommandTest object for each test, while the
    // lesson is built once for the suite.
    static test::TempDir* dir;
    static test::FixtureLesson* fixture;
};
test::TempDir* StillCommandTest::dir = nullptr;
test::FixtureLesson* StillCommandTest::fixture = nullptr;

TEST_F(StillCommandTest, StillWritesTheFrameWithGeometryLinesAndLaps)
{
    // Kept in the temporary folder for looking at.
    const auto out = std::filesystem::temp_directory_path() / "stagepose-still.png";
    const auto r = ctlWith("GLYPHORY_DEBUG_GEOMETRY=1",
        { "still", fixture->bundle.string(), "--at", "5", "--style", "dolly", "--placement", "floor",
            "--height", "360", "-o", out.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage image(QString::fromStdString(out.string()));
    // The width follows from the 1920x1080 stage: 360 * 1920 / 1080 = 640. The geometry line still
    // reports the stage's own size.
    EXPECT_EQ(image.size(), QSize(640, 360));
    EXPECT_EQ(count(r.err, "GEOM t=5.0 placement=floor size=1920x1080 "), 1u) << r.err;
    EXPECT_EQ(count(r.err, "STAGE_SHIFT t=5.0 p=0.0 shift="), 1u) << r.err;

    const auto profiled = ctlWith("GLYPHORY_PROFILE=1",
        { "still", fixture->bundle.string(), "--at", "5", "--height", "180", "-o", out.string() });
    ASSERT_EQ(profiled.exitCode, 0) << profiled.err;
    // The colon and space added after each name keep a lap from matching a longer one that begins
    // the same way.
    for (const char* lap : { "stage: cards", "stage: card face", "stage: stroke planes + loupe",
             "stage: notes", "stage: selfie", "stage: pad glow/mirror", "rig draw" })
        EXPECT_EQ(count(profiled.err, std::string("GLYPHORY_PROFILE ") + lap + ": "), 1u)
            << lap << profiled.err;
    EXPECT_EQ(count(profiled.err, "GEOM"), 0u);
}

TEST_F(StillCommandTest, ContactSheetHoldsEveryStyleAndPlacement)
{
    const auto out = std::filesystem::temp_directory_path() / "stagepose-sheet.png";
    const auto r = ctlWith("GLYPHORY_DEBUG_GEOMETRY=1",
        { "contact-sheet", fixture->bundle.string(), "--at", "5", "--height", "180", "-o", out.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage sheet(QString::fromStdString(out.string()));
    // Eleven cells of 320x180 across and three down, with 8 pixels before the first and after
    // each: 3616 x 572. The 33 lines expected below are one for each cell.
    EXPECT_EQ(sheet.size(), QSize(8 + 11 * (320 + 8), 8 + 3 * (180 + 8)));
    EXPECT_EQ(count(r.err, "GEOM t=5.0"), 33u);
    EXPECT_EQ(count(r.err, "STAGE_SHIFT t=5.0"), 33u);
    EXPECT_EQ(count(r.err, "nan"), 0u);
    EXPECT_NE(r.out.find("rows (styles): flat openBook dolly"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stand-in"), std::string::npos) << r.out;
}

TEST_F(StillCommandTest, RenderWritesTheSameGeometryLinesAsAStill)
{
    test::TempDir work;
    const auto made = test::runCtl(
        { "sample-lesson", work.path().string(), "--kind", "tour", "--seconds", "1", "--name", "Geometry" });
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string bundle = (work.path() / "Geometry.glyphory").string();
    const auto render = ctlWith("GLYPHORY_DEBUG_GEOMETRY=1",
        { "render", bundle, "-o", (work.path() / "out").string(), "--height", "720", "--workers", "2" });
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_GE(count(render.err, "GEOM t="), 10u); // every drawn frame, as a still draws its one
    // The progress line starts with the first written frame (then once a second).
    EXPECT_NE(render.err.find("frame 1 of 30\n"), std::string::npos) << render.err;
    const auto still = ctlWith("GLYPHORY_DEBUG_GEOMETRY=1",
        { "still", bundle, "--at", "0.5", "--height", "720", "-o", (work.path() / "still.png").string() });
    ASSERT_EQ(still.exitCode, 0) << still.err;
    const auto line = [](const std::string& text, const std::string& start) {
        const auto at = text.find(start);
        // If no newline follows, npos minus at is still longer than the rest, and substr stops at
        // the end of the text.
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    const std::string stillLine = line(still.err, "GEOM t=0.5 ");
    // Without this check, two missing lines would compare as equal empty strings and pass.
    ASSERT_FALSE(stillLine.empty()) << still.err;
    EXPECT_EQ(line(render.err, "GEOM t=0.5 "), stillLine); // the same stage, at the same depth
}

TEST_F(StillCommandTest, RefusesBadRequestsWithASentence)
{
    const auto out = (dir->path() / "bad.png").string();
    const std::string bundle = fixture->bundle.string();
    // Each row has one fault: unknown style, unknown placement, a time that is not a number, too
    // great a height, no time, too tall a sheet, no such bundle. Rows need at least four entries
    // because the failure message reads args[3].
    for (const auto& args :
        std::vector<std::vector<std::string>> {
            { "still", bundle, "--at", "5", "--style", "sideways", "-o", out },
            { "still", bundle, "--at", "5", "--placement", "ceiling", "-o", out },
            { "still", bundle, "--at", "nan", "-o", out },
            { "still", bundle, "--at", "5", "--height", "100000", "-o", out }, { "still", bundle, "-o", out },
            { "contact-sheet", bundle, "--at", "5", "--height", "1080", "-o", out },
            { "still", (dir->path() / "missing.glyphory").string(), "--at", "1", "-o", out } }) {
        const auto r = test::runCtl(args);
        EXPECT_NE(r.exitCode, 0) << args[0] << " " << args[3];
        EXPECT_NE(r.err.find("glyphoryctl"), std::string::npos) << r.err;
        // All rows name the same output, so a file left by one would fail the later ones as well.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

} // namespace
} // namespace glyphory
