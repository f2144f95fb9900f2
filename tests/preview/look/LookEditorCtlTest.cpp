// glyphoryctl look: two shadows set back to back reach project.json as exactly those two keys
// (checked with jq) and change the frame's pixels; with an unfinished recording the command
// says why and project.json stays byte for byte as it was.

#include "tests/preview/PreviewLessons.h"

#include <QImage>

#include <gtest/gtest.h>

namespace glyphory::preview {
namespace {

using test::readFile;
using test::runCtl;
using test::runProcess;
using test::TempDir;

// Runs the look command on a lesson made for each test and judges it from outside: exit code,
// standard error, project.json and the PNG written with -o. The first test copies project.json and
// renders a frame before the change, then compares both with the state after it. The second puts a
// journal in the bundle before the command runs and compares checksums instead.
TEST(LookEditorCtl, ShadowsBackToBackWriteExactlyTheirKeys)
{
    TempDir dir;
    const auto bundle = test::sampleLesson(dir.path(), false);
    const std::string json = (bundle / "project.json").string();
    std::filesystem::copy_file(json, dir / "old.json");
    ASSERT_EQ(runCtl({ "look", bundle.string(), "-o", (dir / "before.png").string() }).exitCode, 0);
    const auto changed = runCtl({ "look", bundle.string(), "--card-shadow", "0.9,0.9,0.1", "--ink-shadow",
        "0,0,0", "-o", (dir / "after.png").string() });
    ASSERT_EQ(changed.exitCode, 0) << changed.err;

    // --slurpfile wraps each document in an array, hence the [0]. The first half lists keys of the
    // new file whose value differs from the old, the second keys that vanished. to_entries keeps
    // the file's order, so cardShadow must also stand before inkShadow.
    const auto keys = runProcess("bash",
        { "-c",
            "jq -n --slurpfile a '" + (dir / "old.json").string() + "' --slurpfile b '" + json
                + "' '[$b[0] | to_entries[] | select($a[0][.key] != .value) | .key] + [$a[0] | keys[] as $k "
                  "| select(($b[0] | has($k)) | not) | $k] | join(\",\")'" });
    ASSERT_EQ(keys.exitCode, 0) << keys.err;
    EXPECT_EQ(keys.out, "\"cardShadow,inkShadow\"\n");
    const auto card = runProcess("jq", { "-c", ".cardShadow", json });
    // The third number, 0.1, lands in feather. Without -S jq prints keys in the order of the file,
    // so this pins that order too.
    EXPECT_EQ(card.out, "{\"distance\":0.9,\"feather\":0.1,\"opacity\":0.9}\n");

    const QImage before(QString::fromStdString((dir / "before.png").string()));
    const QImage after(QString::fromStdString((dir / "after.png").string()));
    // Images of different sizes would be unequal whatever the shadows did, so the sizes must match
    // first.
    ASSERT_EQ(before.size(), after.size());
    EXPECT_NE(before, after);
}

TEST(LookEditorCtl, AnUnfinishedRecordingRefusesTheSave)
{
    TempDir dir;
    const auto bundle = test::sampleLesson(dir.path(), false);
    // A journal.jsonl in the bundle is what makes the lesson count as unfinished.
    test::writeFile(bundle / "journal.jsonl", "{\"kind\":\"ink\"}\n");
    const auto sum = [&] { return runProcess("sha256sum", { (bundle / "project.json").string() }).out; };
    const std::string before = sum();
    const auto run = runCtl({ "look", bundle.string(), "--card-shadow", "0.2,0.2,0.2", "--ink-shadow",
        "0.3,0.3,0.3", "-o", (dir / "frame.png").string() });
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Could not save the preview settings: The lesson at " + bundle.string()
                  + " has an unfinished recording."),
        std::string::npos)
        << run.err;
    EXPECT_EQ(sum(), before);
}

} // namespace
} // namespace glyphory::preview
