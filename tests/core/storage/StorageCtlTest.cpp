// `glyphoryctl storage status` reads the user's settings and the live mount table.

#include "core/support/Defaults.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace glyphory {
namespace {

// The tool runs as a separate process and finds the settings through XDG_CONFIG_HOME, so the file
// must be written before the variable is set and the three runs started.
TEST(StorageCtl, StatusAsJsonAndText)
{
    test::TempDir dir;
    {
        // Where QSettings keeps the user's settings under this XDG_CONFIG_HOME.
        Defaults settings(dir / "app.glyphory.studio/app.glyphory.studio.conf");
        settings.setMacLessonsFolder("/media/glyphory-ctl-test-absent/Lessons");
        settings.setMacLessonMigrationDestination((dir / "New Lessons").string());
        settings.setMacExportsFolder((dir / "Exports").string());
    }
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    // The value is copied because the setenv call below may invalidate the pointer from getenv.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const auto json = test::runCtl({ "storage", "status", "--json" });
    const auto text = test::runCtl({ "storage", "status" });
    const auto wrong = test::runCtl({ "storage", "move" });
    // The variable is put back before the first assertion, since a failed ASSERT leaves the test
    // at once. One that was not set before is removed, not left empty.
    previous ? ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");

    ASSERT_EQ(json.exitCode, 0) << json.err;
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j.at("lessonsFolder"), "/media/glyphory-ctl-test-absent/Lessons");
    EXPECT_EQ(j.at("exportsFolder"), (dir / "Exports").string());
    // The unfinished move's destination follows the lessons folder as a second root.
    EXPECT_EQ(j.at("lessonRoots"),
        nlohmann::json::array({ "/media/glyphory-ctl-test-absent/Lessons", (dir / "New Lessons").string() }));
    EXPECT_EQ(j.at("lessonDriveConnected"), false);
    EXPECT_EQ(j.at("exportDriveConnected"), true);
    EXPECT_GT(j.at("freeBytes").get<std::int64_t>(), 0);
    // The lessons folder does not exist, so the space is measured at its nearest existing parent:
    // /media, or "/" on a machine without one.
    const std::string measuredAt = j.at("freeBytesMeasuredAt");
    EXPECT_TRUE(measuredAt == "/media" || measuredAt == "/") << measuredAt;

    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("lesson drive connected: no\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("lesson root: " + (dir / "New Lessons").string() + "\n"), std::string::npos);
    EXPECT_EQ(wrong.exitCode, 2);
}

} // namespace
} // namespace glyphory
