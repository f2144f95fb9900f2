// Moves between two real drives (tmpfs) in a private mount namespace: the test re-runs this
// program under `unshare -m --propagation private` and checks what the helper printed.
#include "MigrationFixture.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <unistd.h>

namespace glyphory::test {

namespace {

std::map<std::string, std::string> runScenario(const TempDir& dir, const std::string& which)
{
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const auto r = runProcess("unshare",
        { "-m", "--propagation", "private", std::string(self, n > 0 ? n : 0), "--namespace-scenario",
            dir.path().string(), which });
    std::map<std::string, std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (const auto eq = line.find('='); eq != std::string::npos)
            out[line.substr(0, eq)] = line.substr(eq + 1);
    out["exit"] = std::to_string(r.exitCode);
    out["stderr"] = r.err + out["mount-failed"];
    return out;
}

#define SKIP_WITHOUT_NAMESPACE(out)                                                                          \
    if ((out)["namespace"] != "ok")                                                                          \
        GTEST_SKIP()                                                                                         \
            << "no private mount namespace can be made here (needs unshare and the right to mount): "        \
            << (out)["stderr"];

const std::string resume
    = " Originals are kept until each copy is verified. Choose the same destination to resume.";

} // namespace

TEST(MoveBetweenDrives, FinishesVerifiedWithTheExportsAndReopensTheLesson)
{
    TempDir dir;
    auto out = runScenario(dir, "finish");
    SKIP_WITHOUT_NAMESPACE(out);
    ASSERT_EQ(out["exit"], "0") << out["stderr"];
    EXPECT_EQ(out["error"], "none");
    EXPECT_EQ(out["message"], "Lessons moved. 0 already-present lessons were skipped.");
    EXPECT_EQ(out["progress"], "5 of 5 \u00b7 19 MB of 19 MB");
    EXPECT_EQ(out["rsync"], "");
    EXPECT_EQ(out["lessons-key"], "/media/New/Lessons");
    EXPECT_EQ(out["exports-key"], "/media/New/Lessons/Exports");
    EXPECT_EQ(out["destination-key"], "none");
    EXPECT_EQ(out["reopened"], "/media/New/Lessons/Algebra.glyphory");
    EXPECT_EQ(out["left-in-old"], "0");
}

TEST(MoveBetweenDrives, AFlippedByteInTheCopyStopsTheMoveAndKeepsTheOriginal)
{
    TempDir dir;
    auto out = runScenario(dir, "flip");
    SKIP_WITHOUT_NAMESPACE(out);
    ASSERT_EQ(out["exit"], "0") << out["stderr"];
    ASSERT_EQ(out["flipped"], "yes") << "the corrupting watcher did not get to the copy in time";
    EXPECT_EQ(
        out["error"], "Move stopped: Copy verification failed: /media/Old/Lessons/Flip.glyphory" + resume);
    EXPECT_EQ(out["original"], "kept");
    EXPECT_EQ(out["moved"], "no");
    EXPECT_EQ(out["leftovers"], "none");
    EXPECT_EQ(out["destination-key"], "/media/New/Lessons");
}

TEST(MoveBetweenDrives, AnUnpluggedDestinationStopsAndTheSameDestinationResumes)
{
    TempDir dir;
    auto out = runScenario(dir, "unplug");
    SKIP_WITHOUT_NAMESPACE(out);
    ASSERT_EQ(out["exit"], "0") << out["stderr"];
    EXPECT_EQ(out["unplugged"], "yes");
    EXPECT_TRUE(out["stopped"].starts_with("Move stopped: ")) << out["stopped"];
    EXPECT_TRUE(out["stopped"].ends_with(resume)) << out["stopped"];
    EXPECT_EQ(out["stopped.key"], "/media/New/Lessons");
    EXPECT_EQ(out["whole-after-stop"], "3");
    EXPECT_EQ(out["error"], "none");
    EXPECT_TRUE(out["message"].starts_with("Lessons moved. ")) << out["message"];
    EXPECT_EQ(out["rsync"], "");
    EXPECT_EQ(out["destination-key"], "none");
    EXPECT_EQ(out["left-in-old"], "0");
}

} // namespace glyphory::test
