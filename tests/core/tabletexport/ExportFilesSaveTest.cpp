#include "core/support/FileNames.h"
#include "core/tabletexport/SavedExport.h"
#include "tests/core/tabletexport/ExportFilesFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace glyphory::test {
namespace {
namespace fs = std::filesystem;

const std::string kA = "AAAAAAAA-1111-4111-8111-111111111111";
const std::string kB = "BBBBBBBB-2222-4222-8222-222222222222";
const std::string kC = "CCCCCCCC-3333-4333-8333-333333333333";

std::set<std::string> entries(const fs::path& folder)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

struct Save {
    std::string id;
    std::optional<std::string> title;
    std::string name;
    std::string expected; // the saved video's file name
};

struct NamingCase {
    const char* what;
    std::map<std::string, std::string> before; // files already in the exports folder
    std::vector<Save> saves;
    std::set<std::string> after; // every entry of the exports folder at the end
};

TEST(ExportFilesSave, NamesVideosAndSidecarsAfterTheTitle)
{
    const std::string t = "Fractions";
    const NamingCase cases[] = {
        { "colon and slash become hyphens", {},
            { { kA, "  Light / Shadow: Part 1 ", "Lesson", "Light - Shadow- Part 1.mp4" } },
            { "Light - Shadow- Part 1.mp4", "Light - Shadow- Part 1.mp4.lesson-id" } },
        { "a title of spaces falls back to the untrimmed name", {},
            { { kA, "   ", " Draft 3", " Draft 3.mp4" } }, { " Draft 3.mp4", " Draft 3.mp4.lesson-id" } },
        { "no title and an empty name fall back to the id", {}, { { kA, std::nullopt, "", kA + ".mp4" } },
            { kA + ".mp4", kA + ".mp4.lesson-id" } },
        { "the same lesson twice replaces its video in place", {},
            { { kA, t, "x", t + ".mp4" }, { kA, t, "x", t + ".mp4" } },
            { t + ".mp4", t + ".mp4.lesson-id" } },
        { "other lessons with the title take their own id8", {},
            { { kA, t, "x", t + ".mp4" }, { kB, t, "x", t + " (BBBBBBBB).mp4" },
                { kC, t, "x", t + " (CCCCCCCC).mp4" }, { kB, t, "x", t + " (BBBBBBBB).mp4" } },
            { t + ".mp4", t + ".mp4.lesson-id", t + " (BBBBBBBB).mp4", t + " (BBBBBBBB).mp4.lesson-id",
                t + " (CCCCCCCC).mp4", t + " (CCCCCCCC).mp4.lesson-id" } },
        { "a count only when the id8 name is foreign too",
            { { t + ".mp4", "theirs" }, { t + " (AAAAAAAA).mp4", "theirs" },
                { t + " (AAAAAAAA).mp4.lesson-id", kB } },
            { { kA, t, "x", t + " (AAAAAAAA-2).mp4" }, { kA, t, "x", t + " (AAAAAAAA-2).mp4" } },
            { t + ".mp4", t + " (AAAAAAAA).mp4", t + " (AAAAAAAA).mp4.lesson-id", t + " (AAAAAAAA-2).mp4",
                t + " (AAAAAAAA-2).mp4.lesson-id" } },
        { "a sidecar with a line break is foreign",
            { { t + ".mp4", "theirs" }, { t + ".mp4.lesson-id", kA + "\n" } },
            { { kA, t, "x", t + " (AAAAAAAA).mp4" } },
            { t + ".mp4", t + ".mp4.lesson-id", t + " (AAAAAAAA).mp4", t + " (AAAAAAAA).mp4.lesson-id" } },
        { "a sidecar left without its video names nothing", { { t + ".mp4.lesson-id", kB } },
            { { kA, t, "x", t + ".mp4" } }, { t + ".mp4", t + ".mp4.lesson-id" } },
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path exports = dir / "drive/Exports"; // missing: the save creates it
        if (!c.before.empty())
            fs::create_directories(exports);
        for (const auto& [name, bytes] : c.before)
            writeFile(exports / name, bytes);
        int n = 0;
        for (const Save& s : c.saves) {
            const auto bundle
                = makeExportLesson(dir / ("lessons" + std::to_string(n)), s.id, s.title, s.name);
            const auto video = dir / ("render" + std::to_string(n) + ".mp4");
            const std::string bytes = "movie " + std::to_string(n++) + " of " + s.id;
            writeFile(video, bytes);
            const auto saved = saveExport(video, bundle, exports);
            EXPECT_EQ(saved, exports / s.expected);
            EXPECT_EQ(readFile(saved), bytes);
            EXPECT_EQ(readFile(fs::path(saved).concat(".lesson-id")), s.id);
            EXPECT_EQ(readFile(video), bytes) << "the rendered file stays";
        }
        EXPECT_EQ(entries(exports), c.after);
        for (const auto& [name, bytes] : c.before) {
            if (c.after.count(name) && name.find(".lesson-id") == std::string::npos) {
                EXPECT_EQ(readFile(exports / name), bytes) << "a foreign video is never touched: " << name;
            }
        }
    }
}

TEST(ExportFilesSave, HostileTitlesStayOneNameInsideTheFolder)
{
    std::string accents;
    for (int i = 0; i < 150; ++i)
        accents += "\xC3\xA9"; // é, 300 bytes
    std::string euros;
    for (int i = 0; i < 100; ++i)
        euros += "\xE2\x82\xAC"; // €, 300 bytes
    std::string emoji = "a";
    for (int i = 0; i < 75; ++i)
        emoji += "\xF0\x9F\x98\x80"; // 301 bytes, the cut falls inside a character
    struct Case {
        std::string title;
        std::string base; // "" when only the bounds are checked
    };
    const Case cases[] = {
        { "a\x01"
          "b\tc\nd\x7F"
          "e",
            "a-b-c-d-e" },
        { "\xC2\x85"
          "x\xC2\x9F",
            "x-" }, // C1 controls: NEL is trimmed as a line break, U+009F replaced
        { "<>\"\\|?*", "-------" },
        { "../../etc/passwd", "-..-etc-passwd" },
        { "..", kA },
        { ".hidden", "hidden" },
        { accents, "" },
        { euros, "" },
        { emoji, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const auto bundle = makeExportLesson(dir / "lessons", kA, c.title);
        writeFile(dir / "v.mp4", "movie");
        const auto saved = saveExport(dir / "v.mp4", bundle, dir / "exports");
        EXPECT_EQ(saved.parent_path(), dir / "exports");
        const std::string name = saved.filename().string();
        ASSERT_GE(name.size(), 4u);
        const std::string base = name.substr(0, name.size() - 4);
        if (!c.base.empty()) {
            EXPECT_EQ(base, c.base);
            continue;
        }
        EXPECT_LE(base.size(), maxLessonFileBaseBytes);
        EXPECT_GT(base.size(), maxLessonFileBaseBytes - 4);
        EXPECT_EQ(c.title.compare(0, base.size(), base), 0) << "cut, not rewritten";
        EXPECT_EQ(safeFileNameText(base, 1000), base) << "cut at a character boundary";
        // The longest name made from the base is still a name the file system takes.
        const auto longest = dir / "exports" / (base + " (AAAAAAAA-999999).mp4.lesson-id");
        EXPECT_EQ(longest.filename().string().size(), base.size() + 32);
        EXPECT_LE(longest.filename().string().size(), 255u);
        writeFile(longest, "x");
        writeFile(dir / "exports" / (base + " Scratchpad.png"), "x");
    }
    // Titles come from JSON and are UTF-8; should other bytes slip through, they are replaced too.
    EXPECT_EQ(safeFileNameText("ok\xFF\xFE"
                               "ok\xE2\x82"),
        "ok--ok--");
}

TEST(ExportFilesSave, FailuresLeaveNoTemporaryAndKeepTheEarlierVideo)
{
    TempDir dir;
    const auto bundle = makeExportLesson(dir / "lessons", kA, "Kept");
    const auto exports = dir / "exports";
    writeFile(dir / "v.mp4", "first");
    const auto saved = saveExport(dir / "v.mp4", bundle, exports);

    // A rendered file that is gone: nothing changes in the folder.
    EXPECT_THROW(saveExport(dir / "missing.mp4", bundle, exports), Error);
    EXPECT_EQ(entries(exports), (std::set<std::string> { "Kept.mp4", "Kept.mp4.lesson-id" }));
    EXPECT_EQ(readFile(saved), "first");

    // A lesson that cannot be read fails before anything is written.
    fs::remove(fs::path(bundle) / "project.json");
    EXPECT_THROW(saveExport(dir / "v.mp4", bundle, dir / "other"), Error);
    EXPECT_FALSE(fs::exists(dir / "other"));
}

} // namespace
} // namespace glyphory::test

namespace glyphory::test {
namespace {

// The export service starts streaming when a save says its copy is written: by then the copy
// must hold every byte, and the video must not yet stand under its name (the flush and the
// rename are still to come). A failed copy says nothing; a save outside any notice still works.
TEST(ExportFilesSave, WrittenNoticeComesOnceTheCopyHoldsEveryByte)
{
    TempDir dir;
    const auto bundle = makeExportLesson(dir / "lessons", kA, "Noticed");
    const auto exports = dir / "exports";
    const std::string video(300'000, 'v');
    writeFile(dir / "v.mp4", video);

    std::vector<std::string> heard; // what the folder held at each notice
    {
        const SaveExportWrittenNotice notice([&] {
            for (const auto& e : fs::directory_iterator(exports))
                heard.push_back(e.path().filename().string() + " " + std::to_string(fs::file_size(e.path())));
        });
        EXPECT_THROW(saveExport(dir / "missing.mp4", bundle, exports), Error);
        EXPECT_TRUE(heard.empty());
        saveExport(dir / "v.mp4", bundle, exports);
    }
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].front(), '.') << heard[0];
    EXPECT_EQ(heard[0].substr(heard[0].find(' ') + 1), "300000");

    saveExport(dir / "v.mp4", bundle, exports);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(readFile(exports / "Noticed.mp4"), video);
}

} // namespace
} // namespace glyphory::test
