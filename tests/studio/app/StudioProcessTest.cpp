// The real glyphory-studio, started with its own HOME and XDG folders: SIGTERM while idle ends it
// at once without a quit line; the first launch makes the autostart entry and a later one does
// not make it again; under Xvfb its window is titled "Quillivant!" with a 900 × 600 minimum and
// Ctrl+Q ends it. --render and --export-spv after --open write the movie and the structured export.

#include "studio/app/AutostartEntry.h"

#include "tests/support/TestSupport.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

std::string studioPath()
{
    return (fs::path(GLYPHORY_CTL_PATH).parent_path().parent_path() / "studio" / "app" / "glyphory-studio")
        .string();
}

// HOME and the XDG folders of one run of the application, offscreen.
QProcessEnvironment studioEnvironment(const fs::path& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* key, const fs::path& path) {
        fs::create_directories(path);
        env.insert(QString::fromLatin1(key), QString::fromStdString(path.string()));
    };
    set("HOME", home);
    set("XDG_CONFIG_HOME", home / "config");
    set("XDG_DATA_HOME", home / "data");
    set("XDG_CACHE_HOME", home / "cache");
    set("XDG_RUNTIME_DIR", home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    set("XDG_VIDEOS_DIR", home / "Videos");
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("GLYPHORY_TEST_HOME"));
    return env;
}

// Whether process `pid` has its own handler for `signal` (its SigCgt mask in /proc).
bool catches(qint64 pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

bool waitUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QThread::msleep(20);
    return done();
}

// Starts the application, waits until it handles `signal`, sends it and waits for the end.
struct IdleRun {
    bool exitedNormally = false;
    int exitCode = -1;
    std::string err;
};
IdleRun runAndTerminate(const fs::path& home, int signal)
{
    QProcess studio;
    studio.setProcessEnvironment(studioEnvironment(home));
    studio.start(QString::fromStdString(studioPath()), {});
    IdleRun run;
    if (!studio.waitForStarted(10'000))
        return run;
    const qint64 pid = studio.processId();
    EXPECT_TRUE(waitUntil([&] { return catches(pid, signal); }, 30'000)) << "signal never handled";
    ::kill(pid, signal);
    EXPECT_TRUE(studio.waitForFinished(10'000));
    run.exitedNormally = studio.exitStatus() == QProcess::NormalExit;
    run.exitCode = studio.exitCode();
    run.err = studio.readAllStandardError().toStdString();
    return run;
}

TEST(StudioProcessTest, IdleQuitsOnSigtermOrSigintSilentlyAndTheLoginItemIsMadeOnlyOnce)
{
    const TempDir home;
    const fs::path entry = home / "config" / "autostart" / AutostartEntry::fileName;

    const IdleRun first = runAndTerminate(home.path(), SIGTERM);
    EXPECT_TRUE(first.exitedNormally);
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.err.find("Quit"), std::string::npos) << first.err;
    ASSERT_TRUE(fs::exists(entry));
    const ProcessResult valid = runProcess("desktop-file-validate", { entry.string() });
    EXPECT_EQ(valid.exitCode, 0) << valid.out;
    EXPECT_EQ(valid.out, "");
    EXPECT_NE(readFile(entry).find("Exec=\"" + studioPath() + "\"\n"), std::string::npos);

    fs::remove(entry);
    const IdleRun second = runAndTerminate(home.path(), SIGINT);
    EXPECT_TRUE(second.exitedNormally);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err.find("Quit"), std::string::npos) << second.err;
    EXPECT_FALSE(fs::exists(entry));
}

TEST(StudioProcessTest, RenderAndStructuredExportAtStartActOnTheOpenedLesson)
{
    const TempDir home;
    const QProcessEnvironment env = studioEnvironment(home.path());
    {
        // Without a lesson to act on, the options are refused with their reason.
        QProcess studio;
        studio.setProcessEnvironment(env);
        studio.start(QString::fromStdString(studioPath()), { QStringLiteral("--render") });
        ASSERT_TRUE(studio.waitForFinished(30'000));
        EXPECT_EQ(studio.exitCode(), 2);
        EXPECT_EQ(studio.readAllStandardError().toStdString(),
            "glyphory-studio: --render and --export-spv need --open <bundle>\n");
    }
    const fs::path lessons = home.path() / "Videos" / "GlyphoryStudio";
    const auto made = runCtl(
        { "sample-lesson", lessons.string(), "--kind", "tour", "--seconds", "1", "--name", "Start" });
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path bundle = lessons / "Start.glyphory";
    ASSERT_TRUE(fs::exists(bundle / "project.json")) << made.out;

    QProcess studio;
    studio.setProcessEnvironment(env);
    studio.start(QString::fromStdString(studioPath()),
        { QStringLiteral("--open"), QString::fromStdString(bundle.string()), QStringLiteral("--render"),
            QStringLiteral("--export-spv") });
    ASSERT_TRUE(studio.waitForStarted(30'000));
    const fs::path movie = lessons / "Exports" / "Start-render" / "lesson.mp4";
    const fs::path spv = lessons / "Exports" / "Start-spv-export";
    QByteArray err;
    // Both jobs run in the application as from the export card; the render's last log line
    // comes after its movie is in place.
    const bool done = waitUntil(
        [&] {
            studio.waitForReadyRead(50);
            err += studio.readAllStandardError();
            return err.contains("Mac render done") && fs::exists(spv);
        },
        240'000);
    studio.terminate();
    studio.waitForFinished(30'000);
    err += studio.readAllStandardError();
    ASSERT_TRUE(done) << err.toStdString();
    EXPECT_EQ(studio.exitCode(), 0) << err.toStdString();
    const auto probe = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries", "stream=nb_read_frames",
            "-of", "csv=p=0", movie.string() });
    EXPECT_EQ(probe.out, "30\n") << probe.err;
    bool json = false;
    for (const auto& entry : fs::recursive_directory_iterator(spv))
        json = json
            || (entry.path().extension() == ".json"
                && runProcess("jq", { "-e", ".", entry.path().string() }).exitCode == 0);
    EXPECT_TRUE(json) << "the structured export holds its document";
}

// SIGTERM three seconds into a recording: the quit waits for the recording's final save, so the
// lesson keeps those seconds, its journal is spent and no crash marker is left.
TEST(StudioProcessTest, SigtermWhileRecordingQuitsAfterTheFinalSave)
{
    const TempDir home;
    const QProcessEnvironment env = studioEnvironment(home.path());
    const fs::path lessons = home.path() / "Videos" / "GlyphoryStudio";
    const fs::path marker = home.path() / "data" / "GlyphoryStudio" / "active-session.json";

    QProcess studio;
    studio.setProcessEnvironment(env);
    QElapsedTimer running;
    running.start();
    // Record with no lesson open: the recording makes a new one.
    studio.start(QString::fromStdString(studioPath()), { QStringLiteral("--record") });
    ASSERT_TRUE(studio.waitForStarted(30'000));
    // The marker is written as the recording starts.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker); }, 60'000))
        << studio.readAllStandardError().toStdString();
    QThread::sleep(3);
    ASSERT_TRUE(catches(studio.processId(), SIGTERM));
    QElapsedTimer quitting;
    quitting.start();
    const double ranSeconds = static_cast<double>(running.elapsed()) / 1000.0;
    ::kill(static_cast<pid_t>(studio.processId()), SIGTERM);
    ASSERT_TRUE(studio.waitForFinished(30'000));
    EXPECT_LT(quitting.elapsed(), 20'000);
    const std::string err = studio.readAllStandardError().toStdString();
    EXPECT_EQ(studio.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(studio.exitCode(), 0) << err;
    EXPECT_NE(err.find("Quit deferred while the recording is finalized"), std::string::npos) << err;
    EXPECT_NE(err.find("Quit: recording finalized (snapshot saved: true)"), std::string::npos) << err;
    std::vector<fs::path> made;
    for (const auto& entry : fs::directory_iterator(lessons))
        if (entry.path().extension() == ".glyphory")
            made.push_back(entry.path());
    ASSERT_EQ(made.size(), 1u);
    const fs::path bundle = made.front();
    const auto duration = runProcess("jq", { ".duration", (bundle / "project.json").string() });
    ASSERT_EQ(duration.exitCode, 0) << duration.err;
    // About the seconds waited after the marker (the recording's clock starts a moment after the
    // marker is written), at most the application's run.
    EXPECT_GE(std::stod(duration.out), 2.5) << duration.out;
    EXPECT_LE(std::stod(duration.out), ranSeconds) << duration.out;
    EXPECT_EQ(fs::file_size(bundle / "journal.jsonl"), 0u);
    EXPECT_FALSE(fs::exists(marker));
}

// Under Xvfb, the window as the X server sees it, a screenshot of it, then Ctrl+Q.
TEST(StudioProcessTest, WindowIsTitledAndHasItsMinimumSizeOnX)
{
    if (runProcess("sh",
            { "-c", "command -v Xvfb && command -v xprop && command -v xwininfo && command -v xdotool" })
            .exitCode
        != 0)
        GTEST_SKIP() << "Xvfb, xprop, xwininfo or xdotool is missing";
    const TempDir home;
    (void)studioEnvironment(home.path());
    // The X server picks its own free display and says which once it takes clients (-displayfd):
    // xvfb-run -a can pick a number another test's server takes first.
    const std::string script = R"sh(
        export HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache" XDG_RUNTIME_DIR="$1/runtime"
        unset QT_QPA_PLATFORM GLYPHORY_TEST_HOME
        Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$1/display" 2>/dev/null & xvfb=$!
        trap 'kill $xvfb 2>/dev/null' EXIT
        for i in $(seq 300); do [ -s "$1/display" ] && break; sleep 0.1; done
        export DISPLAY=":$(head -n1 "$1/display")"
        "$2" & pid=$!
        for i in $(seq 300); do
          id=$(xwininfo -root -tree | awk '/"Quillivant!": \("glyphory-studio"/ { print $1; exit }')
          [ -n "$id" ] && xwininfo -id "$id" | grep -q 'Map State: IsViewable' && break
          id=; sleep 0.1
        done
        [ -n "$id" ] && xprop -id "$id" WM_NAME _NET_WM_NAME WM_NORMAL_HINTS
        [ -n "$id" ] && import -window root "$1/screen.png"
        [ -n "$id" ] && xdotool windowfocus --sync "$id" key ctrl+q
        for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
        kill -0 $pid 2>/dev/null && echo "ctrl-q=ignored" && kill -TERM $pid
        wait $pid; echo "exit=$?"
    )sh";
    const ProcessResult r
        = runProcess("bash", { "-c", script, "studio", home.path().string(), studioPath() });
    EXPECT_NE(r.out.find("WM_NAME(UTF8_STRING) = \"Quillivant!\""), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("_NET_WM_NAME(UTF8_STRING) = \"Quillivant!\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("program specified minimum size: 900 by 600"), std::string::npos) << r.out;
    // Ctrl+Q ends it (idle: at once).
    EXPECT_EQ(r.out.find("ctrl-q=ignored"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("exit=0"), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(fs::exists(home / "screen.png"));
}

// `cmake --install` of this build into a fresh prefix: the binary, a valid desktop entry named as
// the launcher entry and notifications name the application, and a scalable icon.
TEST(StudioProcessTest, InstallPutsTheBinaryTheDesktopEntryAndTheIcon)
{
    const TempDir prefix;
    const fs::path build = fs::path(GLYPHORY_CTL_PATH).parent_path().parent_path();
    const ProcessResult install
        = runProcess("cmake", { "--install", build.string(), "--prefix", prefix.path().string() });
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    EXPECT_EQ(fs::status(prefix / "bin/glyphory-studio").permissions() & fs::perms::owner_exec,
        fs::perms::owner_exec);
    const fs::path entry = prefix / "share/applications/app.glyphory.studio.desktop";
    const ProcessResult valid = runProcess("desktop-file-validate", { entry.string() });
    EXPECT_EQ(valid.exitCode, 0);
    EXPECT_EQ(valid.out, "");
    EXPECT_NE(readFile(entry).find("\nExec=glyphory-studio\n"), std::string::npos);
    EXPECT_NE(readFile(entry).find("\nIcon=app.glyphory.studio\n"), std::string::npos);
    EXPECT_NE(readFile(prefix / "share/icons/hicolor/scalable/apps/app.glyphory.studio.svg").find("<svg"),
        std::string::npos);
}

} // namespace
} // namespace glyphory::test
