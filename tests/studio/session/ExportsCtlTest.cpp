// The session's export buttons end to end through `glyphoryctl session`: a real render checked
// with ffprobe and the file manager's ShowItems on a private session bus, a render killed with
// SIGKILL that leaves the earlier movie whole, and the structured export into a full and a
// read-only drive (tmpfs mounts in a private mount namespace).

#include "tests/studio/session/SessionFixture.h"

#include "studio/session/RenderWorkFolder.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QThread>

#include <cmath>
#include <csignal>
#include <signal.h>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

std::string sha256(const fs::path& file)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(readFile(file)), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

fs::path sampleLesson(const fs::path& lessons, const std::string& name, double seconds)
{
    const auto made = runCtl({ "sample-lesson", lessons.string(), "--kind", "tour", "--seconds",
        std::to_string(seconds), "--name", name });
    EXPECT_EQ(made.exitCode, 0) << made.err;
    std::string path = made.out;
    while (!path.empty() && path.back() == '\n')
        path.pop_back();
    return path;
}

// Frames of the movie's video stream, counted by decoding.
long long frameCount(const fs::path& movie)
{
    const auto r = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
            "stream=codec_name,nb_read_frames", "-of", "csv=p=0", movie.string() });
    const auto comma = r.out.find(',');
    if (r.exitCode != 0 || comma == std::string::npos)
        return -1;
    // The renderer's composite movie: HEVC where x265 starts for the canvas, else H.264.
    const std::string codec = r.out.substr(0, comma);
    EXPECT_TRUE(codec == "hevc" || codec == "h264") << codec;
    return std::stoll(r.out.substr(comma + 1));
}

std::vector<std::string> renderArgs(const fs::path& lessons, const fs::path& bundle, const fs::path& exports)
{
    return { "session", "--lessons", lessons.string(), "--open", bundle.string(), "--render", "--exports",
        exports.string(), "--height", "720", "--fast" };
}

TEST(SessionExportsCtl, RenderWritesTheMovieAndShowsItInTheFileManager)
{
    TempDir dir;
    const fs::path lessons = dir / "Lessons";
    const fs::path exports = dir / "Exports";
    const fs::path bundle = sampleLesson(lessons, "Tour", 1.5);
    const fs::path movie = exports / "Tour-render" / "lesson.mp4";

    // dbus-monitor is connected once it has written its first line; then the render runs.
    std::string script = "dbus-monitor --session \"interface='org.freedesktop.FileManager1'\" > \""
        + (dir / "monitor.txt").string() + "\" 2>&1 & monitor=$!\n" + "until [ -s \""
        + (dir / "monitor.txt").string() + "\" ]; do sleep 0.05; done\n" + "\""
        + std::string(GLYPHORY_CTL_PATH) + "\"";
    for (const auto& a : renderArgs(lessons, bundle, exports))
        script += " '" + a + "'";
    script += "; code=$?; kill $monitor; wait $monitor; exit $code\n";
    const auto run = runProcess("dbus-run-session", { "--", "sh", "-c", script });
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    const std::string id = "session:" + bundle.string();
    EXPECT_NE(run.out.find("activity id=" + id + " stage=rendering"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("activity id=" + id + " stage=done fraction=1.00\n"), std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("render status Rendered 45 frames -> " + (exports / "Tour-render").string() + "\n"),
        std::string::npos)
        << run.out;
    EXPECT_EQ(frameCount(movie), 45) << "ceil(30 × 1.5)";
    const std::string monitor = readFile(dir / "monitor.txt");
    EXPECT_NE(monitor.find("member=ShowItems"), std::string::npos) << monitor;
    EXPECT_NE(monitor.find("\"file://" + movie.string() + "\""), std::string::npos) << monitor;
    EXPECT_TRUE(RenderWorkFolder::leftovers(exports / "Tour-render").empty());
}

TEST(SessionExportsCtl, KilledRenderKeepsTheEarlierMovieAndItsFolderGoesNextTime)
{
    TempDir dir;
    const fs::path lessons = dir / "Lessons";
    const fs::path exports = dir / "Exports";
    const fs::path bundle = sampleLesson(lessons, "Long", 20);
    const fs::path folder = exports / "Long-render";
    // The earlier movie stands in for a first render (the test needs only its bytes).
    writeFile(folder / "lesson.mp4", "the first render's movie");
    const std::string before = sha256(folder / "lesson.mp4");

    QProcess ctl;
    QStringList args;
    for (const auto& a : renderArgs(lessons, bundle, exports))
        args << QString::fromStdString(a);
    ctl.start(QString::fromUtf8(GLYPHORY_CTL_PATH), args);
    ASSERT_TRUE(ctl.waitForStarted());
    // Killed while frames are being written into the work folder.
    bool writing = false;
    for (int i = 0; i < 2000 && !writing && ctl.state() == QProcess::Running; ++i) {
        // The movie grows under the writer's temporary name until its last frame.
        for (const auto& work : RenderWorkFolder::leftovers(folder)) {
            std::error_code ec;
            for (fs::directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec))
                writing = writing
                    || (it->path().filename().string().starts_with(".lesson.mp4.tmp-")
                        && it->file_size(ec) > 0);
        }
        if (!writing)
            QThread::msleep(10);
    }
    ASSERT_TRUE(writing) << "the render never wrote into its work folder: "
                         << ctl.readAllStandardOutput().toStdString()
                         << ctl.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(ctl.processId()), SIGKILL);
    ASSERT_TRUE(ctl.waitForFinished());

    EXPECT_EQ(sha256(folder / "lesson.mp4"), before);
    const auto left = RenderWorkFolder::leftovers(folder);
    ASSERT_EQ(left.size(), 1u) << "the killed render's folder stays until the next render";
    // The next render's start removes it (nobody holds it any more).
    {
        const RenderWorkFolder next(folder);
        EXPECT_FALSE(fs::exists(left.front()));
    }
    EXPECT_TRUE(RenderWorkFolder::leftovers(folder).empty());
}

// The structured export into a drive that `prepare` (shell, run as root in a private mount
// namespace, with the exports folder in $E) makes; what the export left is copied to `kept`.
ProcessResult exportInto(const fs::path& lessons, const fs::path& bundle, const fs::path& exports,
    const fs::path& kept, const std::string& prepare)
{
    const std::string script = "set -e\nE='" + exports.string() + "'\nmkdir -p \"$E\"\n" + prepare
        + "\nset +e\n\"" + GLYPHORY_CTL_PATH + "\" session --lessons '" + lessons.string() + "' --open '"
        + bundle.string() + "' --export-spv --exports \"$E\"\ncode=$?\nmkdir -p '" + kept.string()
        + "'\ncp -a \"$E/.\" '" + kept.string() + "'\nexit $code\n";
    return runProcess("unshare", { "-m", "--propagation", "private", "sh", "-c", script });
}

TEST(SessionExportsCtl, StructuredExportIntoAFullThenAReadOnlyDrive)
{
    TempDir dir;
    const fs::path lessons = dir / "Lessons";
    const fs::path bundle = sampleLesson(lessons, "Spv", 1);
    const auto probe = runProcess("unshare",
        { "-m", "--propagation", "private", "sh", "-c",
            "mount -t tmpfs -o size=64k tmpfs '" + dir.path().string() + "'" });
    if (probe.exitCode != 0)
        GTEST_SKIP() << "no private mount namespace with tmpfs here: " << probe.err;

    const struct {
        const char* name;
        std::string prepare;
        std::string reason;
    } drives[] = {
        { "full",
            "mount -t tmpfs -o size=256k tmpfs \"$E\"\ndd if=/dev/zero of=\"$E/filler\" bs=4k 2>/dev/null || "
            "true",
            "there isn't enough space on the disk — free some space and try again" },
        { "read-only", "mount -t tmpfs -o size=8m tmpfs \"$E\"\nmount -o remount,ro \"$E\"",
            "the disk can't be written to — pick another export folder and try again" },
    };
    for (const auto& drive : drives) {
        const fs::path kept = dir / (std::string("kept-") + drive.name);
        const auto run = exportInto(lessons, bundle, dir / "mnt" / drive.name, kept, drive.prepare);
        EXPECT_EQ(run.exitCode, 1) << drive.name << run.out << run.err;
        EXPECT_NE(run.out.find("failed: Couldn't make the Snipvale files: " + drive.reason + "\n"),
            std::string::npos)
            << drive.name << ": " << run.out;
        EXPECT_NE(run.out.find("export status Exporting for Snipvale…\nexport status -\n"), std::string::npos)
            << run.out;
        // Nothing half-written: no temporaries anywhere, and no document that does not read.
        for (const auto& entry : fs::recursive_directory_iterator(kept)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << entry.path();
            if (entry.path().extension() == ".json") {
                EXPECT_EQ(runProcess("jq", { "-e", ".", entry.path().string() }).exitCode, 0) << entry.path();
            }
        }
    }
}

} // namespace
} // namespace glyphory::test
