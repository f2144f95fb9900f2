// A desktop-side export killed (SIGKILL) while paused between two parts of its render: the
// earlier export of the lesson stays as it was, no half movie takes its name, and the next
// export renders the whole lesson.

#include "core/lesson/ProjectBundle.h"
#include "tests/support/TestSupport.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace glyphory {
namespace {
using namespace test;
namespace fs = std::filesystem;

int videoFrames(const fs::path& movie)
{
    const auto probe = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames",
            "-of", "csv=p=0", movie.string() });
    return probe.exitCode == 0 && !probe.out.empty() ? std::stoi(probe.out) : -1;
}

bool waitUntil(const std::function<bool()>& done, int seconds)
{
    for (int i = 0; i < seconds * 20 && !done(); ++i)
        QThread::msleep(50);
    return done();
}

// The part movies in the lesson export folder's work folders.
std::vector<fs::path> parts(const fs::path& folder)
{
    std::vector<fs::path> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->path().filename().string().starts_with("part-"))
            found.push_back(it->path());
    }
    return found;
}

TEST(ExportCrash, KilledWhilePausedBetweenPartsKeepsTheEarlierExportAndTheNextRunIsWhole)
{
    TempDir dir;
    // The tool's settings and recorded drives are this test's own.
    qputenv("HOME", QByteArray::fromStdString((dir / "home").string()));
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
    const fs::path lessons = dir / "Lessons";
    const fs::path exports = dir / "Exports";
    fs::create_directories(lessons);
    const auto made = runCtl({ "sample-lesson", lessons.string(), "--name", "Crash", "--seconds", "3" });
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path bundle = made.out.substr(0, made.out.find('\n'));
    const fs::path folder = exports / ProjectBundle(bundle).loadProject().id.toString();
    fs::create_directories(folder);
    writeFile(folder / "mac-720p.mp4", "earlier export");

    QProcess run;
    run.start(QString::fromStdString(GLYPHORY_CTL_PATH),
        { QStringLiteral("library"), QStringLiteral("export"), QString::fromStdString(lessons.string()),
            QStringLiteral("Crash"), QStringLiteral("--exports"), QString::fromStdString(exports.string()),
            QStringLiteral("--height"), QStringLiteral("720"), QStringLiteral("--fast"),
            QStringLiteral("--pause-at"), QStringLiteral("0.4") });
    ASSERT_TRUE(run.waitForStarted(10000));
    std::string out;
    for (int i = 0; i < 1200 && out.find("paused") == std::string::npos && run.state() == QProcess::Running;
         ++i) {
        run.waitForReadyRead(100);
        out += run.readAllStandardOutput().toStdString();
    }
    ASSERT_NE(out.find("paused"), std::string::npos) << out << run.readAllStandardError().toStdString();
    // The cut render's part is in the work folder: the run holds before the next part.
    ASSERT_TRUE(waitUntil([&] { return !parts(folder).empty(); }, 120));
    ::kill(static_cast<pid_t>(run.processId()), SIGKILL);
    ASSERT_TRUE(run.waitForFinished(10000));

    EXPECT_EQ(readFile(folder / "mac-720p.mp4"), "earlier export");
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_FALSE(e.path().filename().string().starts_with(".mac-export-")) << e.path();

    const auto again = runCtl({ "library", "export", lessons.string(), "Crash", "--exports", exports.string(),
        "--height", "720", "--fast" });
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(videoFrames(folder / "mac-720p.mp4"), 90) << "3 s at 30 frames a second, whole";
}

} // namespace
} // namespace glyphory
