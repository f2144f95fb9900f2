// `glyphoryctl storage move --to DIR` moves the user's lessons (settings under XDG_CONFIG_HOME).
#include "MigrationFixture.h"

#include "core/storage/LessonMigration.h"
#include "core/support/Defaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace glyphory::test {

namespace fs = std::filesystem;

TEST(StorageMoveCtl, PrintsTheProgressLineAndTheOutcome)
{
    TempDir dir;
    const fs::path settingsFile = dir / "app.glyphory.studio/app.glyphory.studio.conf";
    {
        Defaults settings(settingsFile);
        settings.setMacLessonsFolder((dir / "Lessons").string());
    }
    makeMoveLesson(dir / "Lessons", "One", 2'000'000);
    makeMoveLesson(dir / "Lessons", "Two", 1'000'000);
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const auto moved = runCtl({ "storage", "move", "--to", (dir / "New").string() });
    const auto refused = runCtl({ "storage", "move", "--to", (dir / "New" / "Inner").string() });
    previous ? ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");

    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    // A line may be passed over when reports arrive faster than they are printed; the last one
    // is always the finished count. The two lessons move at once, so either may end first.
    const std::vector<std::vector<std::string>> reports { { "0 of 2 \u00b7 0.0 MB of 3.0 MB\n" },
        { "1 of 2 \u00b7 2.0 MB of 3.0 MB\n", "1 of 2 \u00b7 1.0 MB of 3.0 MB\n" } };
    std::string expectedTail
        = "2 of 2 \u00b7 3.0 MB of 3.0 MB\nLessons moved. 0 already-present lessons were skipped.\n";
    std::string out = moved.out;
    for (const auto& either : reports)
        for (const std::string& line : either)
            if (out.starts_with(line))
                out = out.substr(line.size());
    EXPECT_EQ(out, expectedTail) << moved.out;
    EXPECT_TRUE(fs::exists(dir / "New" / "Two.glyphory" / "media" / "z.bin"));
    EXPECT_EQ(Defaults(settingsFile).macLessonsFolder(), (dir / "New").string());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "glyphoryctl: Choose a lessons folder outside the current lessons folder.\n");
}

// An interrupted move is abandoned only while every lesson and export of the destination is also
// in the old folders; otherwise the library would lose sight of what already moved.
TEST(StorageMoveCtl, AbandonEndsAMoveOnlyWhileNothingHasLeftTheLessonsFolder)
{
    struct Case {
        const char* name;
        bool interrupted;
        bool oneLessonMoved; // copied into the destination, original removed
        bool exportMoved;
        int exitCode;
        const char* text; // out on success, err on refusal
    };
    const Case cases[] = {
        { "no move", false, false, false, 1, "glyphoryctl: No interrupted move to abandon.\n" },
        { "copies only", true, false, false, 0, "Move abandoned. Lessons stay in @L.\n" },
        { "a lesson moved", true, true, false, 1,
            "glyphoryctl: Cannot abandon the move: 1 item is only in @N (first: One.glyphory). Choose "
            "that folder again to finish the move.\n" },
        { "an export moved", true, false, true, 1,
            "glyphoryctl: Cannot abandon the move: 1 item is only in @N (first: old.mp4). Choose that "
            "folder again to finish the move.\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path settingsFile = dir / "app.glyphory.studio/app.glyphory.studio.conf";
        const fs::path lessons = dir / "Lessons", dest = dir / "New";
        {
            Defaults settings(settingsFile);
            settings.setMacLessonsFolder(lessons.string());
            settings.setMacExportsFolder((lessons / "Exports").string());
            if (c.interrupted)
                settings.setMacLessonMigrationDestination(dest.string());
        }
        makeMoveLesson(lessons, "One", 1000);
        makeMoveLesson(lessons, "Two", 1000);
        writeFile(lessons / "Exports" / "old.mp4", "movie");
        // A verified copy already in the destination, and a copy cut short.
        fs::create_directories(dest / "Exports");
        fs::copy(lessons / "Two.glyphory", dest / "Two.glyphory", fs::copy_options::recursive);
        fs::create_directories(dest / ".migration-0123");
        if (c.oneLessonMoved)
            fs::rename(lessons / "One.glyphory", dest / "One.glyphory");
        if (c.exportMoved)
            fs::rename(lessons / "Exports" / "old.mp4", dest / "Exports" / "old.mp4");

        const char* previous = std::getenv("XDG_CONFIG_HOME");
        const std::string saved = previous ? previous : "";
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        const auto run = runCtl({ "storage", "move", "--abandon" });
        previous ? ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");

        std::string expected = c.text;
        for (const auto& [mark, path] : { std::pair { "@L", lessons }, std::pair { "@N", dest } })
            if (const auto at = expected.find(mark); at != std::string::npos)
                expected.replace(at, 2, path.string());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_EQ(c.exitCode == 0 ? run.out : run.err, expected);
        const bool abandoned = c.exitCode == 0;
        EXPECT_EQ(
            Defaults(settingsFile).macLessonMigrationDestination().has_value(), c.interrupted && !abandoned);
        EXPECT_EQ(fs::exists(dest / ".migration-0123"), !abandoned);
        // Nothing the user has is removed: the finished copy stays, the library keeps its folder.
        EXPECT_TRUE(fs::exists(dest / "Two.glyphory" / "media" / "z.bin"));
        EXPECT_EQ(Defaults(settingsFile).macLessonsFolder(), lessons.string());
    }
    EXPECT_EQ(runCtl({ "storage", "move", "--abandon", "--to", "/tmp/x" }).exitCode, 2);
}

} // namespace glyphory::test
