// A lesson folder can hold anything where a file should be: a FIFO, a socket, a device behind a
// link, a folder, a file far larger than any lesson writes. Every command that opens a lesson
// answers at once with a sentence (or works on around the one file) instead of blocking on the
// FIFO or reading /dev/zero until memory runs out; the library lists the lessons around it.

#include "core/support/Defaults.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace glyphory::test;
namespace fs = std::filesystem;

namespace {

struct Hostile {
    const char* name;
    std::function<void(const fs::path&)> plant;
};

void makeSocket(const fs::path& at)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(at.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, at.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << at;
    ::close(fd); // the socket file stays; nobody listens
}

const std::vector<Hostile>& hostiles()
{
    static const std::vector<Hostile> all {
        { "fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); } },
        { "socket", makeSocket },
        { "link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); } },
        { "link to /dev/urandom", [](const fs::path& at) { fs::create_symlink("/dev/urandom", at); } },
        { "folder", [](const fs::path& at) { fs::create_directory(at); } },
        { "10 GB sparse file",
            [](const fs::path& at) {
                writeFile(at, "");
                fs::resize_file(at, std::uintmax_t(10) << 30);
            } },
    };
    return all;
}

// A bundle whose `file` has been replaced by `hostile`.
fs::path plantedLesson(
    const fs::path& sample, const fs::path& into, const std::string& file, const Hostile& hostile)
{
    fs::path bundle = into / "Sample.glyphory";
    fs::copy(sample, bundle, fs::copy_options::recursive);
    fs::remove(bundle / file);
    hostile.plant(bundle / file);
    return bundle;
}

// Runs glyphoryctl with a generous bound: a command still running after it is a hang.
ProcessResult runBounded(std::vector<std::string> args)
{
    args.insert(args.begin(), { "-s", "KILL", "30", GLYPHORY_CTL_PATH });
    return runProcess("timeout", args);
}

class HostileFiles : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempDir;
        const auto made = runCtl({ "sample-lesson", s_dir->path().string(), "--seconds", "3" });
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static fs::path sample() { return s_dir->path() / "Sample.glyphory"; }
    static TempDir* s_dir;
};
TempDir* HostileFiles::s_dir = nullptr;

} // namespace

TEST_F(HostileFiles, EveryCommandAnswersWithASentence)
{
    // Each file with the commands that read it. A file far larger than any lesson writes is tried
    // on the documents (read whole); media files of any size are the user's own.
    struct Case {
        std::string file;
        bool document;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases {
        { "project.json", true, { "bundle-load", "scene-summary", "thumbs" } },
        { "strokes.json", true, { "bundle-load", "still" } },
        { "journal.jsonl", true, { "bundle-load" } },
        { "media/photo.png", false, { "still", "thumbs", "structured-export" } },
        { "media/clip.mp4", false, { "scene-summary", "still" } },
        { "media/page/index.json", false, { "still" } },
        { "audio/narration.wav", false, { "scene-summary", "pen-taps", "structured-export" } },
    };
    for (const Case& c : cases) {
        for (const Hostile& hostile : hostiles()) {
            if (!c.document && std::string(hostile.name) == "10 GB sparse file")
                continue;
            SCOPED_TRACE(c.file + " is a " + hostile.name);
            TempDir dir;
            const fs::path bundle = plantedLesson(sample(), dir.path(), c.file, hostile);
            const std::string b = bundle.string();
            const std::string out = (dir / "out").string();
            const std::map<std::string, std::vector<std::string>> commands {
                { "bundle-load", { "bundle-load", b } },
                { "scene-summary", { "scene-summary", b } },
                { "still", { "still", b, "--at", "1", "--height", "144", "-o", out + ".png" } },
                { "thumbs", { "thumbs", b, "--quick", "-o", out + "-thumbs" } },
                { "structured-export", { "structured-export", b, out + "-structured" } },
                { "pen-taps", { "pen-taps", b } },
            };
            for (const std::string& name : c.commands) {
                SCOPED_TRACE(name);
                const ProcessResult r = runBounded(commands.at(name));
                // 124 and 137: the bound struck; anything else not 0 or 1 is a crash.
                ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << "exit " << r.exitCode << "\n" << r.err;
                if (r.exitCode == 1) {
                    EXPECT_NE(r.err.find("glyphoryctl: "), std::string::npos) << r.err;
                }
            }
        }
    }
}

// Documents are refused for what they are, with the path in the sentence.
TEST_F(HostileFiles, ADocumentThatIsNoFileIsRefusedByName)
{
    const std::vector<std::pair<std::string, std::string>> expected {
        { "fifo", "not a regular file" },
        { "link to /dev/zero", "not a regular file" },
        { "folder", "Is a directory" },
        { "10 GB sparse file", "larger than any lesson file can be" },
    };
    for (const Hostile& hostile : hostiles()) {
        const auto want = std::find_if(
            expected.begin(), expected.end(), [&](const auto& e) { return e.first == hostile.name; });
        if (want == expected.end())
            continue;
        SCOPED_TRACE(hostile.name);
        TempDir dir;
        const fs::path bundle = plantedLesson(sample(), dir.path(), "strokes.json", hostile);
        const ProcessResult r = runBounded({ "bundle-load", bundle.string() });
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find((bundle / "strokes.json").string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(want->second), std::string::npos) << r.err;
    }
}

// The library lists the lessons beside one that cannot be read.
TEST_F(HostileFiles, TheLibraryListsTheOtherLessons)
{
    TempDir lessons;
    fs::copy(sample(), lessons / "Good.glyphory", fs::copy_options::recursive);
    const fs::path bad = plantedLesson(sample(), lessons.path(), "project.json", hostiles().front());
    ASSERT_TRUE(fs::exists(bad));
    {
        // The test's own settings (the test main points XDG_CONFIG_HOME at a temporary folder).
        glyphory::Defaults settings(
            fs::path(std::getenv("XDG_CONFIG_HOME")) / "app.glyphory.studio/app.glyphory.studio.conf");
        settings.setMacLessonsFolder(lessons.path().string());
    }
    const ProcessResult r = runBounded({ "library", "list", "--json" });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find((lessons / "Good.glyphory").string()), std::string::npos) << r.out;
}
