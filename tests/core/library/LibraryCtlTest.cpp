// `glyphoryctl library`: list, rename and trash against a lessons folder of the test's own.

#include "LibraryFixtures.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/Defaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

TEST(LibraryCtl, ListsRenamesAndTrashes)
{
    TempDir dir;
    const auto lessons = dir / "Lessons";
    fs::create_directories(lessons);
    {
        Defaults settings(dir / "config/app.glyphory.studio/app.glyphory.studio.conf");
        settings.setMacLessonsFolder(lessons.string());
    }
    const auto older = lessonProject(10, 3);
    const auto newer = lessonProject(20, 4);
    const auto olderURL = writeLesson(lessons, "Older", older);
    writeLesson(lessons, "Newer", newer);
    fs::create_directories(dir / "home/.local/share");

    const std::map<std::string, std::string> env = { { "XDG_CONFIG_HOME", (dir / "config").string() },
        { "HOME", (dir / "home").string() }, { "XDG_DATA_HOME", (dir / "home/.local/share").string() } };
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& [k, v] : env) {
        const char* old = std::getenv(k.c_str());
        saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(k.c_str(), v.c_str(), 1);
    }
    const auto listed = runCtl({ "library", "list", "--json" });
    const auto renamed = runCtl({ "library", "rename", older.id.toString(), "  Cells  " });
    const auto text = runCtl({ "library", "list" });
    const auto trashed = runCtl({ "library", "trash", older.id.toString() });
    const auto trashList = runProcess("trash-list", {});
    const auto unknown = runCtl({ "library", "trash", Uuid::random().toString() });
    for (const auto& [k, v] : saved)
        v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());

    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto rows = nlohmann::json::parse(listed.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], newer.id.toString());
    EXPECT_EQ(rows[0]["duration"], 4);
    EXPECT_EQ(rows[0]["exported"], false);
    EXPECT_EQ(rows[1]["id"], older.id.toString());

    EXPECT_EQ(renamed.exitCode, 0) << renamed.err;
    EXPECT_NE(text.out.find("Cells"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("0:04"), std::string::npos) << text.out;

    EXPECT_EQ(trashed.exitCode, 0) << trashed.err;
    EXPECT_FALSE(fs::exists(olderURL));
    EXPECT_NE(trashList.out.find(olderURL.string()), std::string::npos) << trashList.out;
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("No lesson with id"), std::string::npos) << unknown.err;
}

} // namespace
} // namespace glyphory
