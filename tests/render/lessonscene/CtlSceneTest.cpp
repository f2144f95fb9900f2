// glyphoryctl scene-summary and scene-frame on a fixture lesson.

#include "core/json/JsonKit.h"
#include "tests/support/FixtureLesson.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

// Runs the command-line tool on a fixture bundle without a video clip and reads its two outputs:
// plain text from scene-summary and one JSON object from scene-frame. The 50 s lesson at 30 fps
// explains the 1500 frames and fit samples. Failing calls must give both a non-zero exit code and
// a message on the error stream.
TEST(CtlScene, SummarisesAndDumpsFrames)
{
    test::TempDir dir;
    const auto f = test::FixtureLesson::make(dir.path(), { .video = false });
    const std::string bundle = f.bundle.string();

    auto r = test::runCtl({ "scene-summary", bundle, "--height", "720" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("canvas: 1920 x 1080 points, 30 fps"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("duration: 50 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frames: 1500"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stage fit samples: 1500"), std::string::npos) << r.out;

    // The second photo takes over at 10 s and a swipe lasts 0.8 s, so 10.4 falls halfway and both
    // photos appear in the answer.
    r = test::runCtl({ "scene-frame", bundle, "--at", "10.4" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json::Json frame = json::Json::parse(r.out);
    EXPECT_EQ(frame.at("sourceID"), f.photoB.toString());
    EXPECT_EQ(frame.at("transition").at("kind"), "photoSwitch");
    EXPECT_EQ(frame.at("swipe").at("from").at("sourceID"), f.photoA.toString());
    EXPECT_EQ(frame.at("photoSize"), json::Json::array({ 400, 300 }));

    r = test::runCtl({ "scene-frame", bundle, "--at", "31", "--geometry-only" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json::Json web = json::Json::parse(r.out);
    EXPECT_EQ(web.at("webWindow").at("pageHeight"), 1200);
    EXPECT_FALSE(web.contains("swipe"));

    // A time that is no number, a missing time, a zero height and an absent bundle.
    for (const std::vector<std::string>& bad :
        { std::vector<std::string> { "scene-frame", bundle, "--at", "nan" }, { "scene-frame", bundle },
            { "scene-summary", bundle, "--height", "0" },
            { "scene-summary", (dir.path() / "none").string() } }) {
        r = test::runCtl(bad);
        EXPECT_NE(r.exitCode, 0) << bad.back();
        EXPECT_FALSE(r.err.empty()) << bad.back();
    }
}

} // namespace
} // namespace glyphory
