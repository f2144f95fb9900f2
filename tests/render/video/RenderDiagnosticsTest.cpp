/*
 * Checks the small helpers around video rendering: error texts, the profiling switch and its
 * report, warnings, encoder settings and the conversion of premultiplied pixels. Most tests are
 * tables of inputs with the exact text or number expected, so a change of wording or rounding
 * shows up here. The report test is different: the switch is read once per process, so the test
 * starts its own program again with the variable set and reads what that child prints to stderr.
 * The settings tests tie pixel sizes, bit rates and key frame spacing to canvas size, frame rate
 * and scale.
 */
#include "render/video/RenderError.h"
#include "render/video/RenderProfile.h"
#include "render/video/RenderWarnings.h"
#include "render/video/Unpremultiply.h"
#include "render/video/VideoSettings.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace glyphory {
namespace {

TEST(RenderError, EachKindPutsItsWordsBeforeTheMessage)
{
    // Three kinds put a fixed prefix before the message, while failed() passes its message through
    // unchanged, so its text has to make sense alone.
    const struct {
        RenderError error;
        const char* description;
    } cases[] = {
        { RenderError::setup("stitch: no parts"), "setup failed: stitch: no parts" },
        { RenderError::failed("video append rejected at frame 3"), "video append rejected at frame 3" },
        { RenderError::buffer("no pixel buffer from pool"), "pixel buffer: no pixel buffer from pool" },
        { RenderError::png("cannot write"), "png: cannot write" },
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.description);
        const Error& asError = c.error; // callers catch the root type
        EXPECT_STREQ(asError.what(), c.description);
    }
    // The prefix belongs to what() alone; message() gives back the bare text, so callers can
    // reword it without cutting anything off.
    EXPECT_EQ(RenderError::buffer("x").message(), "x");
    EXPECT_EQ(RenderError::buffer("x").kind(), RenderError::Kind::buffer);
}

TEST(RenderProfile, OnlyTheExactValueOneSwitchesProfilingOn)
{
    EXPECT_TRUE(RenderProfile::switchFromEnvironment("1"));
    for (const char* off : { "", "0", "true", "01", "1 ", " 1" })
        EXPECT_FALSE(RenderProfile::switchFromEnvironment(off)) << '"' << off << '"';
    // std::getenv returns null for a variable that is not set, so null has to mean off and must
    // not be read as a string.
    EXPECT_FALSE(RenderProfile::switchFromEnvironment(nullptr));
}

TEST(RenderProfile, StagesAddUpAndAreTakenInNameOrder)
{
    StageTimings timings;
    // 0.5 has an exact binary form, so three additions give exactly 1.5 and the entry can be
    // compared with == below.
    for (int i = 0; i < 3; ++i)
        timings.add("stage render", 0.5);
    timings.add("scene frame", 0.25);
    timings.add("GPU wait (consumer)", 1);
    timings.add("flat layers", 2);

    const auto taken = timings.take();
    std::vector<std::string> names;
    names.reserve(taken.size());
    for (const auto& [name, entry] : taken)
        names.push_back(name);
    // The order is by byte value, in which capitals come before small letters: "GPU wait
    // (consumer)" leads although "flat layers" would come first in a dictionary.
    EXPECT_EQ(names,
        (std::vector<std::string> { "GPU wait (consumer)", "flat layers", "scene frame", "stage render" }));
    EXPECT_EQ(taken.at("stage render"), (StageTimings::Entry { 1.5, 3 }));
    EXPECT_EQ(StageTimings::formatLine("stage render", taken.at("stage render")),
        "GLYPHORY_PROFILE stage render: 1.500 s / 3 calls\n");
    // Seconds are rounded to three decimals, not cut: 12.34567 prints as 12.346.
    EXPECT_EQ(StageTimings::formatLine("stage render", { 12.34567, 300 }),
        "GLYPHORY_PROFILE stage render: 12.346 s / 300 calls\n");
    EXPECT_TRUE(timings.take().empty()); // the first take emptied the table
}

// Runs one test of this program in a child with GLYPHORY_PROFILE set, as the switch is read
// once per process.
TEST(RenderProfile, ReportPrintsAndEmptiesOnlyWhenSwitchedOn)
{
    // This branch runs in the child alone. Without the marker variable the child would reach the
    // code below and start a child of its own, without end.
    if (std::getenv("GLYPHORY_PROFILE_CHILD")) {
        RenderProfile::report(); // nothing gathered: nothing printed
        RenderProfile::add("stage render", 0.5);
        RenderProfile::add("stage render", 0.5);
        RenderProfile::add("encode wait", 0.125);
        // The elapsed time of this stage differs from run to run, so the parent checks the line's
        // name and not its number.
        RenderProfile::record("Setup", RenderProfile::now());
        RenderProfile::report();
        RenderProfile::report(); // emptied by the first
        return;
    }
    EXPECT_FALSE(RenderProfile::enabled()); // this test program runs without the variable
    // The link leads to the running executable, so the child is this same test program wherever it
    // was built. It exists on Linux.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // env sets both variables for the child alone; the parent's own environment, and its switch,
    // stay as they were. The filter limits the child to this one test.
    const auto run = [&](const std::string& value) {
        return test::runProcess("/usr/bin/env",
            { "GLYPHORY_PROFILE=" + value, "GLYPHORY_PROFILE_CHILD=1", self,
                "--gtest_filter=RenderProfile.ReportPrintsAndEmptiesOnlyWhenSwitchedOn" });
    };
    const auto on = run("1");
    ASSERT_EQ(on.exitCode, 0) << on.out;
    const auto first = on.err.find("GLYPHORY_PROFILE");
    ASSERT_NE(first, std::string::npos) << on.err;
    // Cuts off anything else the child wrote to stderr before the report, so that the first line
    // can be checked at position 0.
    const std::string lines = on.err.substr(first);
    EXPECT_EQ(lines.rfind("GLYPHORY_PROFILE Setup: ", 0), 0u) << lines; // upper case sorts first
    EXPECT_NE(lines.find("GLYPHORY_PROFILE encode wait: 0.125 s / 1 calls\n"
                         "GLYPHORY_PROFILE stage render: 1.000 s / 2 calls\n"),
        std::string::npos)
        << lines;
    // The search starts inside the last expected line, after its prefix, so another prefix found
    // there would mean that the third report printed something again.
    EXPECT_EQ(lines.find("GLYPHORY_PROFILE", lines.find("stage render")), std::string::npos) << lines;

    const auto off = run("true");
    ASSERT_EQ(off.exitCode, 0);
    // The space after the name matches the start of a report line. "true" is not "1", so the child
    // gathers and prints nothing.
    EXPECT_EQ(off.err.find("GLYPHORY_PROFILE "), std::string::npos);
}

TEST(RenderWarnings, OneLineWithThePrefix)
{
    ::testing::internal::CaptureStderr();
    renderWarning("x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "glyphory-render: warning: x\n");
}

TEST(VideoSettings, EncoderSizesAreEvenAndAtLeastTwo)
{
    // The expected sizes are the nearest even number, with ties going up and 2 as the floor. 333 ×
    // 1.5 = 499.5 gives 500, 101 × 0.5 = 50.5 gives 50, and 3, halfway between 2 and 4, gives 4.
    const struct {
        double points, scale;
        int pixels;
    } cases[] = { { 1, 1, 2 }, { 0, 1, 2 }, { 3, 1, 4 }, { 5, 1, 6 }, { 101, 0.5, 50 }, { 1920, 1, 1920 },
        { 1000, 1.5, 1500 }, { 333, 1.5, 500 }, { 7, 0.5, 4 } };
    for (const auto& c : cases)
        EXPECT_EQ(evenPixelSize(c.points, c.scale), c.pixels) << c.points << " × " << c.scale;
}

TEST(VideoSettings, RatesFollowTheSquareOfTheScaleAndKeysTheFrameRate)
{
    const auto h264 = videoSettings(WriterKind::h264, { 1280, 720, 30, 1.5 });
    // 12,000,000 at scale 1 times 1.5² is 27,000,000; at scale 2 the factor is 4, which gives
    // 48,000,000. HEVC gets half of the H.264 rate.
    EXPECT_EQ(h264.averageBitRate, 27'000'000);
    // Two seconds of frames: 2 × 30 = 60 here, and 2 × 24 = 48 further down.
    EXPECT_EQ(h264.maxKeyFrameInterval, 60);
    EXPECT_EQ(h264.width, 1920);
    EXPECT_EQ(h264.height, 1080);
    const auto hevc = videoSettings(WriterKind::hevc, { 1280, 720, 30, 1.5 });
    EXPECT_EQ(hevc.averageBitRate, 13'500'000);
    EXPECT_EQ(hevc.codecTag, "hvc1");
    EXPECT_EQ(videoSettings(WriterKind::h264, { 1280, 720, 24, 2 }).averageBitRate, 48'000'000);
    EXPECT_EQ(videoSettings(WriterKind::hevc, { 1280, 720, 24, 2 }).averageBitRate, 24'000'000);
    EXPECT_EQ(videoSettings(WriterKind::hevc, { 1280, 720, 24, 2 }).maxKeyFrameInterval, 48);
    const auto prores = videoSettings(WriterKind::proRes4444, { 1280, 720, 30, 1 });
    EXPECT_TRUE(prores.hasAlpha);
    EXPECT_EQ(prores.container, "mov");
}

TEST(VideoSettings, CanvasesOutOfRangeAreTurnedAway)
{
    // One value is wrong in each canvas: the frame rate, the scale or the width. NaN needs its own
    // case because it compares false with everything, so a plain "too small or too large" test
    // lets it pass.
    const WriterCanvas bad[]
        = { { 1280, 720, 0, 1 }, { 1280, 720, 241, 1 }, { 1280, 720, 30, 0 }, { 1280, 720, 30, -1 },
              { 1280, 720, 30, std::nan("") }, { 100000, 720, 30, 1 }, { 1280, 720, 30, 1e300 } };
    for (const auto& canvas : bad)
        EXPECT_THROW(videoSettings(WriterKind::h264, canvas), RenderError);
}

TEST(Unpremultiply, ColourIsDividedByCoverage)
{
    // Each colour byte becomes value × 255 / alpha, rounded to nearest: 32 × 255 / 128 = 63.75
    // gives 64, and 10 × 255 / 100 = 25.5 gives 26. 200 × 255 / 100 = 510 does not fit a byte and
    // stops at 255.
    const struct {
        uint8_t in[4];
        uint8_t out[4];
    } cases[] = {
        { { 32, 64, 128, 128 }, { 64, 128, 255, 128 } }, // half coverage doubles
        { { 0, 1, 2, 255 }, { 0, 1, 2, 255 } }, // opaque untouched
        { { 9, 9, 9, 0 }, { 0, 0, 0, 0 } }, // no coverage: transparent black
        { { 1, 0, 0, 3 }, { 85, 0, 0, 3 } }, // 1 × 255 / 3
        { { 200, 10, 10, 100 }, { 255, 26, 26, 100 } }, // not truly premultiplied: clamped
    };
    for (const auto& c : cases) {
        // The conversion works in place, so each case is copied out of the constant table first.
        uint8_t pixel[4] = { c.in[0], c.in[1], c.in[2], c.in[3] };
        unpremultiplyBgra(pixel, 1, 1, 4);
        EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 4), std::vector<uint8_t>(c.out, c.out + 4));
    }
}

} // namespace
} // namespace glyphory
