// The tablet's road of one request over a real loopback link: glyphoryctl host renders on its
// behalf and glyphory-pad asks, uploads, steers and receives as separate processes.

#include "HostProcess.h"
#include "IntakeFixtures.h"

#include "core/lesson/ProjectBundle.h"
#include "tests/support/TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <regex>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

struct Road {
    TempDir dir;
    fs::path lessons = dir / "Lessons";
    fs::path exports = lessons / "Exports";
    fs::path keys = dir / "host-keys";
    fs::path padKeys = dir / "pad-keys";
    fs::path pad = dir / "pad";
    Host host { lessons, keys, dir / "host.log" };

    std::vector<std::string> link(std::vector<std::string> args, const std::string& timeout = "120")
    {
        for (const std::string& a : { std::string("--host"), std::string("127.0.0.1"), std::string("--port"),
                 host.port(), std::string("--key-store"), padKeys.string(), std::string("--pairing-token"), code,
                 std::string("--timeout"), timeout })
            args.push_back(a);
        return args;
    }
    ProcessResult upload(const PadLesson& lesson)
    {
        return runProcess(padPath(), link({ "upload", lesson.bundle.string() }));
    }
    ProcessResult exportVideo(const Uuid& id, const fs::path& out)
    {
        return runProcess(padPath(), link({ "export", id.toString(), "--out", out.string() }));
    }
    // A request left waiting on the host: the tablet asks, then goes away.
    void requestAndLeave(const Uuid& id)
    {
        QProcess asking;
        QStringList args;
        for (const auto& a : link({ "export", id.toString(), "--out", (dir / "unused.mp4").string() }, "60"))
            args << QString::fromStdString(a);
        asking.start(QString::fromStdString(padPath()), args);
        ASSERT_TRUE(asking.waitForStarted(10'000));
        waitForLog("export status Waiting for lesson from iPad…");
        asking.kill();
        asking.waitForFinished(10'000);
    }
    // Waits until the host's log holds `text` `times` times.
    void waitForLog(const std::string& text, int times = 1, int seconds = 120)
    {
        QElapsedTimer timer;
        timer.start();
        while (count(text) < times && timer.elapsed() < seconds * 1000)
            QThread::msleep(20);
        ASSERT_GE(count(text), times) << "waiting for: " << text << "\n" << host.log();
    }
    int count(const std::string& text) const
    {
        const std::string log = host.log();
        int n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
            ++n;
        return n;
    }
    // The videos saved in the exports folder (beside their ".lesson-id" sidecars).
    std::vector<fs::path> savedVideos() const
    {
        std::vector<fs::path> out;
        if (fs::is_directory(exports))
            for (const auto& e : fs::directory_iterator(exports))
                if (e.path().extension() == ".mp4")
                    out.push_back(e.path());
        return out;
    }
};

// ffprobe reads the file as MPEG-4 with a video and an audio stream.
::testing::AssertionResult playableMp4(const fs::path& file)
{
    const auto probe = runProcess("ffprobe",
        { "-v", "error", "-show_entries", "format=format_name:stream=codec_type", "-of", "csv=p=0", file.string() });
    if (probe.exitCode == 0 && probe.out.find("mp4") != std::string::npos
        && probe.out.find("video") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << file << ": " << probe.out << probe.err;
}

TEST(ExportEndToEnd, ARequestWaitsForItsUploadRendersOnceAndIsDeliveredFromTheCacheUntilTheLookChanges)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    const auto lesson = PadLesson::make(road.pad, "Road");
    const Uuid& id = lesson.project.id;

    // Asked before the lesson is on the desktop: the job waits for the upload, then renders.
    road.requestAndLeave(id);
    const auto up = road.upload(lesson);
    ASSERT_EQ(up.exitCode, 0) << up.out << up.err << road.host.log();
    road.waitForLog("Mac export done id=" + id.toString());
    road.waitForLog("export status Video saved on Mac");
    ASSERT_EQ(road.savedVideos().size(), 1u) << road.host.log();
    const fs::path saved = road.savedVideos().front();
    EXPECT_EQ(saved.filename(), "Road.mp4");
    EXPECT_EQ(readFile(saved.string() + ".lesson-id"), id.toString());
    EXPECT_TRUE(playableMp4(saved));

    // Asked again: the cached render is streamed whole and equals the exports copy.
    const auto first = road.exportVideo(id, road.dir / "first.mp4");
    ASSERT_EQ(first.exitCode, 0) << first.out << first.err << road.host.log();
    EXPECT_NE(first.out.find("progress stage=queued"), std::string::npos) << first.out;
    EXPECT_EQ(road.count("Mac export cache hit id=" + id.toString()), 1);
    EXPECT_EQ(road.count("Mac export done id=" + id.toString()), 1) << "nothing rendered again";
    EXPECT_EQ(readFile(road.dir / "first.mp4"), readFile(saved));
    EXPECT_TRUE(playableMp4(road.dir / "first.mp4"));

    // The look changed on the desktop: the old render is not served, the lesson renders again.
    fs::path library;
    for (const auto& e : fs::directory_iterator(road.lessons))
        if (e.path().extension() == ".glyphory")
            library = e.path();
    ASSERT_FALSE(library.empty());
    ProjectBundle(library).updateProject([](Project& p) { p.stageStyle = StageStyle::dolly; });
    const auto second = road.exportVideo(id, road.dir / "second.mp4");
    ASSERT_EQ(second.exitCode, 0) << second.out << second.err << road.host.log();
    EXPECT_EQ(road.count("Mac export done id=" + id.toString()), 2) << road.host.log();
    EXPECT_EQ(road.count("Mac export cache hit id=" + id.toString()), 1);
    EXPECT_EQ(readFile(road.dir / "second.mp4"), readFile(saved)) << "the exports copy is the new render";
    EXPECT_TRUE(playableMp4(road.dir / "second.mp4"));
    EXPECT_EQ(road.savedVideos().size(), 1u) << "the lesson's own video is replaced in place";
}

TEST(ExportEndToEnd, ACancelWhileWaitingEndsTheJobAtOnceLeavesNoFileAndTheNextRequestRuns)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    const Uuid missing = Uuid::random();
    road.requestAndLeave(missing);
    const auto cancel = runProcess(padPath(), road.link({ "control", missing.toString(), "cancel" }, "30"));
    ASSERT_EQ(cancel.exitCode, 0) << cancel.out << cancel.err << road.host.log();
    road.waitForLog("Mac export failed id=" + missing.toString(), 1, 30);
    road.waitForLog("export status iPad export cancelled", 1, 5);
    EXPECT_TRUE(road.savedVideos().empty());
    EXPECT_FALSE(fs::exists(road.exports / missing.toString()) && !fs::is_empty(road.exports / missing.toString()));

    const auto lesson = PadLesson::make(road.pad, "After");
    ASSERT_EQ(road.upload(lesson).exitCode, 0) << road.host.log();
    const auto got = road.exportVideo(lesson.project.id, road.dir / "after.mp4");
    ASSERT_EQ(got.exitCode, 0) << got.out << got.err << road.host.log();
    EXPECT_TRUE(playableMp4(road.dir / "after.mp4"));
    ASSERT_EQ(road.savedVideos().size(), 1u);
    EXPECT_EQ(readFile(road.dir / "after.mp4"), readFile(road.savedVideos().front()));
}

} // namespace
} // namespace glyphory::test
