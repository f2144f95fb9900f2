// Moves between two real drives (tmpfs) in a private mount namespace: the test re-runs this
// program under `unshare -m --propagation private` and checks what the helper printed.
#include "MigrationFixture.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace glyphory::test {

namespace {

// The folder and the scenario name are what runMoveScenario takes; its "key: value" answers are
// read back with said().
NamespaceRun runScenario(const TempDir& dir, const std::string& which)
{
    return runInPrivateMountNamespace({ "--namespace-scenario", dir.path().string(), which });
}

// The closing part shared by the messages of a stopped move; it begins with a space because it
// follows the reason directly.
const std::string resume
    = " Originals are kept until each copy is verified. Choose the same destination to resume.";

} // namespace

TEST(MoveBetweenDrives, FinishesVerifiedWithTheExportsAndReopensTheLesson)
{
    TempDir dir;
    const auto run = runScenario(dir, "finish");
    // The skip stands before the exit code check, so a machine that can't make the namespace
    // doesn't count as a failed move.
    GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.said("error"), "none");
    EXPECT_EQ(run.said("message"), "Lessons moved. 0 already-present lessons were skipped.");
    // Three lessons and two exports make five items. Each lesson holds 6,291,456 + 4,096 bytes and
    // the exports 120,000 together, so 19,006,656 bytes plus the small project files read as 19
    // MB.
    EXPECT_EQ(run.said("progress"), "5 of 5 \u00b7 19 MB of 19 MB");
    EXPECT_EQ(run.said("rsync"), "");
    EXPECT_EQ(run.said("lessons-key"), "/media/New/Lessons");
    EXPECT_EQ(run.said("exports-key"), "/media/New/Lessons/Exports");
    // The recorded destination is cleared once the move is complete; a value left here would mean
    // a move still waiting to be resumed.
    EXPECT_EQ(run.said("destination-key"), "none");
    EXPECT_EQ(run.said("reopened"), "/media/New/Lessons/Algebra.glyphory");
    EXPECT_EQ(run.said("left-in-old"), "0");
}

TEST(MoveBetweenDrives, AFlippedByteInTheCopyStopsTheMoveAndKeepsTheOriginal)
{
    TempDir dir;
    const auto run = runScenario(dir, "flip");
    GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Without this guard a hook that found no file to change would leave the later checks saying
    // nothing about verification.
    ASSERT_EQ(run.said("flipped"), "yes") << "the corrupting hook never saw the copy";
    EXPECT_EQ(run.said("error"),
        "Move stopped: Copy verification failed: /media/Old/Lessons/Flip.glyphory" + resume);
    EXPECT_EQ(run.said("original"), "kept");
    EXPECT_EQ(run.said("moved"), "no");
    EXPECT_EQ(run.said("leftovers"), "none");
    // The destination stays recorded after the failure, which is what lets the same folder be
    // chosen again to resume.
    EXPECT_EQ(run.said("destination-key"), "/media/New/Lessons");
}

TEST(MoveBetweenDrives, AnUnpluggedDestinationStopsAndTheSameDestinationResumes)
{
    TempDir dir;
    const auto run = runScenario(dir, "unplug");
    GLYPHORY_SKIP_WITHOUT_MOUNT_NAMESPACE(run);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.said("unplugged"), "yes");
    EXPECT_TRUE(run.said("stopped").starts_with("Move stopped: ")) << run.said("stopped");
    // Only the two ends of the sentence are compared; the reason between them is left open.
    EXPECT_TRUE(run.said("stopped").ends_with(resume)) << run.said("stopped");
    EXPECT_EQ(run.said("stopped.key"), "/media/New/Lessons");
    // All three lessons have to be whole on one drive or the other after the unplugging, before
    // the second run repairs anything.
    EXPECT_EQ(run.said("whole-after-stop"), "3");
    EXPECT_EQ(run.said("error"), "none");
    EXPECT_TRUE(run.said("message").starts_with("Lessons moved. ")) << run.said("message");
    EXPECT_EQ(run.said("rsync"), "");
    EXPECT_EQ(run.said("destination-key"), "none");
    EXPECT_EQ(run.said("left-in-old"), "0");
}

} // namespace glyphory::test
