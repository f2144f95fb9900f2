// `glyphoryctl library`: list, rename and trash against a lessons folder of the test's own.

#include "LibraryFixtures.h"

#include "core/lesson/ProjectBundle.h"
#include "core/support/Defaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

// Results are gathered first and checked afterwards, so the changed environment is put back
// whatever the checks find. The commands depend on their order: the plain listing runs after the
// rename to show the new title, and the trashing comes last because both listings need the two
// lessons.
TEST(LibraryCtl, ListsRenamesAndTrashes)
{
    TempDir dir;
    const auto lessons = dir / "Lessons";
    fs::create_directories(lessons);
    {
        // The settings path sits under the folder that XDG_CONFIG_HOME names below, which is how
        // the commands find this lessons folder. The block ends the Defaults object before a
        // command runs.
        Defaults settings(dir / "config/app.glyphory.studio/app.glyphory.studio.conf");
        settings.setMacLessonsFolder(lessons.string());
    }
    // Creation times 10 and 20 fix the expected order: the later lesson must be rows[0]. The
    // durations 3 and 4 tell the two apart in the output.
    const auto older = lessonProject(10, 3);
    const auto newer = lessonProject(20, 4);
    const auto olderURL = writeLesson(lessons, "Older", older);
    writeLesson(lessons, "Newer", newer);
    // XDG_DATA_HOME points here, so the trashed bundle and the later `trash-list` both use this
    // folder and not the user's Trash.
    fs::create_directories(dir / "home/.local/share");

    const std::map<std::string, std::string> env = { { "XDG_CONFIG_HOME", (dir / "config").string() },
        { "HOME", (dir / "home").string() }, { "XDG_DATA_HOME", (dir / "home/.local/share").string() } };
    std::map<std::string, std::optional<std::string>> saved;
    for (const auto& [k, v] : env) {
        const char* old = std::getenv(k.c_str());
        // The old value is copied at once because setenv may invalidate the pointer getenv
        // returned. An empty optional records that the variable was unset, which differs from
        // being set to an empty string.
        saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv(k.c_str(), v.c_str(), 1);
    }
    const auto listed = runCtl({ "library", "list", "--json" });
    const auto renamed = runCtl({ "library", "rename", older.id.toString(), "  Cells  " });
    const auto text = runCtl({ "library", "list" });
    const auto trashed = runCtl({ "library", "trash", older.id.toString() });
    const auto trashList = runProcess("trash-list", {});
    const auto unknown = runCtl({ "library", "trash", Uuid::random().toString() });
    // This has to come before the first ASSERT: a failed ASSERT returns from the test and would
    // leave later tests with this environment.
    for (const auto& [k, v] : saved)
        v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());

    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    const auto rows = nlohmann::json::parse(listed.out);
    // The size is asserted because indexing a const JSON array past its end is undefined.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["id"], newer.id.toString());
    EXPECT_EQ(rows[0]["duration"], 4);
    EXPECT_EQ(rows[0]["exported"], false);
    EXPECT_EQ(rows[1]["id"], older.id.toString());

    EXPECT_EQ(renamed.exitCode, 0) << renamed.err;
    EXPECT_NE(text.out.find("Cells"), std::string::npos) << text.out;
    // 0:04 is the 4-second duration of the newer lesson, which the rename and the trashing leave
    // alone.
    EXPECT_NE(text.out.find("0:04"), std::string::npos) << text.out;

    EXPECT_EQ(trashed.exitCode, 0) << trashed.err;
    EXPECT_FALSE(fs::exists(olderURL));
    // The Trash records where an item came from. Finding the path returned before the rename shows
    // that renaming left the bundle folder in place.
    EXPECT_NE(trashList.out.find(olderURL.string()), std::string::npos) << trashList.out;
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_NE(unknown.err.find("No lesson with id"), std::string::npos) << unknown.err;
}

// Environment variables set for a scope, restored after.
struct ScopedEnv {
    std::map<std::string, std::optional<std::string>> saved;
    explicit ScopedEnv(const std::map<std::string, std::string>& env)
    {
        for (const auto& [k, v] : env) {
            const char* old = std::getenv(k.c_str());
            saved[k] = old ? std::optional<std::string>(old) : std::nullopt;
            ::setenv(k.c_str(), v.c_str(), 1);
        }
    }
    // The destructor also runs when a failed ASSERT leaves the test early, so tests using this
    // type can assert between commands.
    ~ScopedEnv()
    {
        for (const auto& [k, v] : saved)
            v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
    }
};

// The list shows a lesson's thumbnail frames once the thumbnail cache has rendered them.
TEST(LibraryCtl, ListsThumbnailsOnceCached)
{
    TempDir dir;
    const auto lessons = dir / "Lessons";
    fs::create_directories(lessons);
    {
        Defaults settings(dir / "config/app.glyphory.studio/app.glyphory.studio.conf");
        settings.setMacLessonsFolder(lessons.string());
    }
    const auto url = writeLesson(lessons, "Only", lessonProject(10, 3));
    // Declared after `dir`, so the environment is restored before the temporary folder object is
    // destroyed.
    const ScopedEnv env({ { "XDG_CONFIG_HOME", (dir / "config").string() } });

    // The same listing is taken on both sides of the `thumbs` call, so a thumbnail that appears
    // can only come from that rendering.
    const auto before = runCtl({ "library", "list", "--json" });
    const auto rendered = runCtl({ "thumbs", url.string() });
    const auto after = runCtl({ "library", "list", "--json" });

    ASSERT_EQ(before.exitCode, 0) << before.err;
    EXPECT_FALSE(nlohmann::json::parse(before.out)[0].contains("thumbnail")) << before.out;
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    ASSERT_EQ(after.exitCode, 0) << after.err;
    const auto thumbnail = nlohmann::json::parse(after.out)[0].at("thumbnail");
    // An empty list would let the loop below pass without checking a single file.
    ASSERT_FALSE(thumbnail.at("frames").empty()) << after.out;
    for (const auto& frame : thumbnail.at("frames"))
        EXPECT_TRUE(fs::is_regular_file(frame.get<std::string>()));
    EXPECT_FALSE(thumbnail.at("source").get<std::string>().empty());
}

// Goes from a generated one-second lesson to a finished movie, then checks the output text, the
// video stream, the files left behind and three refused calls.
TEST(LibraryCtl, ExportsALessonThroughTheQueueAndTheRenderer)
{
    TempDir dir;
    const auto lessons = dir / "Lessons";
    fs::create_directories(lessons);
    const ScopedEnv env(
        { { "XDG_CONFIG_HOME", (dir / "config").string() }, { "HOME", (dir / "home").string() } });
    const auto made
        = runCtl({ "sample-lesson", lessons.string(), "--kind", "tour", "--seconds", "1", "--name", "Tour" });
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The export folder is named by the lesson's id and not by its title, so the id is read from
    // the saved bundle.
    const auto id = ProjectBundle(lessons / "Tour.glyphory").loadProject().id;

    const auto exported = runCtl({ "library", "export", lessons.string(), "Tour", "--height", "720",
        "--exports", (dir / "Exports").string() });
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const auto movie = dir / "Exports" / id.toString() / "mac-720p.mp4";
    EXPECT_NE(exported.out.find("rendering "), std::string::npos) << exported.out;
    // The movie path must be the last line printed, after any progress lines.
    EXPECT_TRUE(exported.out.ends_with(movie.string() + "\n")) << exported.out;
    // With -count_frames ffprobe decodes the stream and counts, so the expected 30 frames for one
    // second are frames that really decode.
    const auto probe = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
            "stream=height,nb_read_frames", "-of", "csv=p=0", movie.string() });
    EXPECT_EQ(probe.out, "720,30\n");
    // Beside the movie only the copy of the lesson's scratchpad: no work folder is left.
    std::set<std::string> placed;
    for (const auto& e : fs::directory_iterator(dir / "Exports" / id.toString()))
        placed.insert(e.path().filename().string());
    // Exactly two entries are needed for the choice below, which takes whichever end of the sorted
    // set is not the movie.
    ASSERT_EQ(placed.size(), 2u) << testing::PrintToString(placed);
    const std::string scratchpad = *placed.begin() == "mac-720p.mp4" ? *placed.rbegin() : *placed.begin();
    EXPECT_TRUE(placed.contains("mac-720p.mp4"));
    EXPECT_TRUE(scratchpad.ends_with(" Scratchpad.png")) << scratchpad;
    EXPECT_EQ(readFile(dir / "Exports" / id.toString() / scratchpad),
        readFile(lessons / "Tour.glyphory" / "scratchpad.png"));

    struct Refusal {
        std::vector<std::string> args;
        std::string says;
    };
    // Each case has one thing wrong: an unknown title, a missing folder, or an unlisted height for
    // a lesson that does exist.
    for (const auto& r :
        { Refusal { { lessons.string(), "Nope" }, "No lesson \"Nope\" in " + lessons.string() },
            Refusal { { (dir / "none").string(), "Tour" }, "There is no lessons folder at" },
            Refusal { { lessons.string(), "Tour", "--height", "480" },
                "--height takes 720, 1080, 1440 or 2160" } }) {
        std::vector<std::string> args { "library", "export" };
        args.insert(args.end(), r.args.begin(), r.args.end());
        const auto refused = runCtl(args);
        EXPECT_NE(refused.exitCode, 0);
        EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
    }
}

} // namespace
} // namespace glyphory
