// The command lines of glyphory-pad and glyphoryctl as a person meets them: every road ends
// in an exit status and a sentence, and none waits forever.

#include "core/support/Uuid.h"
#include "tests/support/TestSupport.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <filesystem>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;
using glyphory::Uuid;

// Expects the pad beside the control tool: "/b/bin/glyphoryctl" leads to "/b/bin/glyphory-pad".
std::string padPath()
{
    return (fs::path(GLYPHORY_CTL_PATH).parent_path() / "glyphory-pad").string();
}

// Runs the real programs as children and looks only at exit status, output and files left behind.
// A sample lesson and an occupied port are set up first, a table of command lines follows, and
// then come the checks that refused commands wrote nothing. The last two parts cover FFmpeg's
// messages and the host's pairing code.
TEST(ToolRoads, EachEndsWithAnExitStatusAndASentence)
{
    TempDir dir;
    // Port 0 lets the system choose a free port. The socket stays open until the test ends, so a
    // host told to listen there must fail.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const std::string takenPort = std::to_string(taken.serverPort());
    // Cases pick option pairs by index: 0 and 1 are the host, 2 and 3 the port, 4 and 5 the key
    // store.
    const std::string link[]
        = { "--host", "127.0.0.1", "--port", takenPort, "--key-store", (dir / "pad").string() };
    // Several cases below need this lesson, and its 3 seconds are the "3.000 s" that the pen-taps
    // message must name.
    const auto sample = runCtl({ "sample-lesson", (dir / "Lessons").string(), "--seconds", "3" });
    ASSERT_EQ(sample.exitCode, 0) << sample.err;
    const std::string lesson = (dir / "Lessons" / "Sample.glyphory").string();
    // Exists but holds no project.json, and must still be empty after the cases.
    fs::create_directories(dir / "NoLesson");

    // One command line with the status and the piece of text it must end with.
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        int exitCode;
        std::string text; // in standard output or error
    };
    // Status 2 goes with a command refusing its arguments; the pad's unknown option, the taken
    // port and the folder without a lesson end with 1. The host runs under `timeout` because
    // runProcess waits without limit. `timeout` passes on the host's own status but answers 124
    // when the 60 s run out, so an expected 1 also shows that the host gave up by itself. The
    // pen-taps ranges miss 0 to 3 s on either side: one starts at 10, the other runs from -1 to 1.
    const std::vector<Case> cases {
        { "pad help lists every command", padPath(), { "--help" }, 0,
            "control <lesson-id> pause|resume|cancel" },
        { "pad help names upload", padPath(), { "--help" }, 0, "upload <bundle>" },
        { "pad help names export", padPath(), { "--help" }, 0, "export <lesson-id> --out <file>" },
        { "pad help names live", padPath(), { "--help" }, 0, "live --script <file>" },
        { "pad help names source", padPath(), { "--help" }, 0, "source <file>" },
        { "pad help names webpage", padPath(), { "--help" }, 0, "webpage <folder> --id <uuid>" },
        { "unknown option", padPath(), { "export", Uuid::random().toString(), "--frobnicate" }, 1,
            "Unknown option 'frobnicate'" },
        { "export without --out", padPath(),
            { "export", Uuid::random().toString(), link[0], link[1], link[4], link[5] }, 2,
            "export needs --out" },
        { "control with no action", padPath(),
            { "control", Uuid::random().toString(), "halt", link[0], link[1], link[4], link[5] }, 2,
            "control takes a lesson id and pause, resume or cancel" },
        { "host on a taken port", "timeout",
            { "60", GLYPHORY_CTL_PATH, "host", "--lessons", (dir / "Lessons").string(), "--port", takenPort,
                "--listen", "127.0.0.1", "--key-store", (dir / "host-keys").string() },
            1, "glyphoryctl host: cannot listen on port " + takenPort + ": " },
        { "ctl refuses an option its command does not take", GLYPHORY_CTL_PATH,
            { "thumbs", lesson, "--frobnicate" }, 2,
            "glyphoryctl thumbs: unknown option --frobnicate\nusage:" },
        { "thumbs of a folder that holds no lesson", GLYPHORY_CTL_PATH,
            { "thumbs", (dir / "NoLesson").string() }, 1, "is not a lesson: it has no project.json." },
        { "sample-lesson with a bad kind", GLYPHORY_CTL_PATH,
            { "sample-lesson", (dir / "Refused").string(), "--kind", "opera" }, 2,
            "--kind takes tour or sync" },
        { "pen-taps past the narration", GLYPHORY_CTL_PATH, { "pen-taps", lesson, "--start", "10" }, 2,
            "the range must lie within the lesson's narration, 0.000 s to 3.000 s" },
        { "a picture under another format's name", GLYPHORY_CTL_PATH,
            { "preview-frame", lesson, "--at", "1", "-o", (dir / "frame.jpg").string() }, 2,
            "-o writes png only: give a file ending in .png, not" },
        { "a still under another format's name", GLYPHORY_CTL_PATH,
            { "still", lesson, "--at", "1", "-o", (dir / "still.jpg").string() }, 2,
            "-o writes png only: give a file ending in .png, not" },
        { "ink under another format's name", GLYPHORY_CTL_PATH,
            { "ink", lesson, "--at", "1", "-o", (dir / "ink.webp").string() }, 2,
            "-o writes png only: give a file ending in .png, not" },
        { "a sound under another format's name", GLYPHORY_CTL_PATH,
            { "video-sound", lesson, "-o", (dir / "sound.mp3").string() }, 2,
            "-o writes wav only: give a file ending in .wav" },
        { "pen-taps before the narration", GLYPHORY_CTL_PATH,
            { "pen-taps", lesson, "--start", "-1", "--duration", "2" }, 2, "the range must lie within" },
    };
    for (const auto& c : cases) {
        // Names the case in the message of a failed check.
        SCOPED_TRACE(c.what);
        const auto result = runProcess(c.program, c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        // Both streams are joined, so a sentence may come on either one, and only part of it has
        // to match.
        EXPECT_NE((result.out + result.err).find(c.text), std::string::npos) << result.out << result.err;
    }
    // The refusals wrote nothing.
    EXPECT_TRUE(fs::is_empty(dir / "NoLesson"));
    // The bad kind has to be refused before the target folder is made.
    EXPECT_FALSE(fs::exists(dir / "Refused"));
    for (const char* name : { "frame.jpg", "still.jpg", "ink.webp" })
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / "sound.mp3"));

    // FFmpeg's own complaint about a broken movie comes as one of our log lines.
    ASSERT_EQ(runProcess("ffmpeg",
                  { "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc=duration=1:size=64x64",
                      (dir / "whole.mp4").string() })
                  .exitCode,
        0);
    // An MP4 written this way has its index at the end, so the first 2000 bytes are a movie that
    // FFmpeg cannot open.
    writeFile(dir / "cut.mp4", readFile(dir / "whole.mp4").substr(0, 2000));
    const auto cut = runCtl({ "media-duration", (dir / "cut.mp4").string() });
    // The complaint must stand behind the log prefix. The next two checks rule out a bare one:
    // rfind with position 0 matches only at the very start of the text, and "\n[mov" finds a later
    // line that begins with it.
    EXPECT_NE(cut.err.find("app.glyphory.studio.ffmpeg: [mov,mp4"), std::string::npos) << cut.err;
    EXPECT_EQ(cut.err.rfind("[mov", 0), std::string::npos) << cut.err;
    EXPECT_EQ(cut.err.find("\n[mov"), std::string::npos) << cut.err;

    // The host said its pairing code before it gave up.
    const auto host = runProcess("timeout",
        { "60", GLYPHORY_CTL_PATH, "host", "--lessons", (dir / "Lessons").string(), "--port", takenPort,
            "--listen", "127.0.0.1", "--code", "135790", "--key-store", (dir / "host-keys").string() });
    // Again 1 is the host's own answer, where a hang would give 124.
    EXPECT_EQ(host.exitCode, 1) << host.out << host.err;
    // Searched in standard output alone. The line end in the pattern makes the code match to its
    // last digit, so "1357901" would not pass.
    EXPECT_NE(host.out.find("pairing code 135790\n"), std::string::npos) << host.out;
}

} // namespace
} // namespace glyphory::test
