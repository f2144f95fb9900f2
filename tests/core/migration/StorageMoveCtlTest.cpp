// `glyphoryctl storage move --to DIR` moves the user's lessons (settings under XDG_CONFIG_HOME).
#include "MigrationFixture.h"

#include "core/support/Defaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
    // is always the finished count.
    const std::string reports[] = { "0 of 2 \u00b7 0.0 MB of 3.0 MB\n", "1 of 2 \u00b7 2.0 MB of 3.0 MB\n" };
    std::string expectedTail
        = "2 of 2 \u00b7 3.0 MB of 3.0 MB\nLessons moved. 0 already-present lessons were skipped.\n";
    std::string out = moved.out;
    for (const std::string& line : reports)
        if (out.starts_with(line))
            out = out.substr(line.size());
    EXPECT_EQ(out, expectedTail) << moved.out;
    EXPECT_TRUE(fs::exists(dir / "New" / "Two.glyphory" / "media" / "z.bin"));
    EXPECT_EQ(Defaults(settingsFile).macLessonsFolder(), (dir / "New").string());
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "glyphoryctl: Choose a lessons folder outside the current lessons folder.\n");
}

} // namespace glyphory::test
