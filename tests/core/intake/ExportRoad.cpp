/*
 * Runs glyphory-pad as child processes against one live host and judges the outcome by what they
 * leave behind: the host's log, the exports folder and the pad's own output file. Short runs go
 * through runProcess with the link options appended, while a steered run stays alive with its
 * input open. Progress is seen by polling logs that only grow, so occurrences are counted from the
 * host's first line. The runs share one pad key folder, which is why a pairing stored by one run
 * serves the next.
 */
#include "ExportRoad.h"

#include "core/lesson/ProjectBundle.h"

#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <regex>

namespace glyphory::test {

namespace fs = std::filesystem;

bool waitUntil(const std::function<bool()>& done, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < seconds * 1000)
        QThread::msleep(20);
    // Asked once more after the loop, so a condition that turns true during the last sleep still
    // counts. `done` therefore runs at least twice and must bear repeating.
    return done();
}

std::vector<std::string> Road::link(std::vector<std::string> args, const std::string& timeout)
{
    const auto options = padLinkArgs(host, padKeys, timeout);
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

ProcessResult Road::upload(const fs::path& bundle)
{
    return runProcess(padPath(), link({ "upload", bundle.string() }));
}

ProcessResult Road::exportVideo(const Uuid& id, const fs::path& out)
{
    return runProcess(padPath(), link({ "export", id.toString(), "--out", out.string() }));
}

void Road::requestAndLeave(const Uuid& id)
{
    QProcess asking;
    QStringList args;
    for (const auto& a : link({ "export", id.toString(), "--out", (dir / "unused.mp4").string() }, "60"))
        args << QString::fromStdString(a);
    asking.start(QString::fromStdString(padPath()), args);
    ASSERT_TRUE(asking.waitForStarted(10'000));
    waitForLog("export status Waiting for lesson from iPad…");
    // The pad stores the desktop's key on a worker once admitted; a kill before that write would leave
    // it unpaired, and the next run's code was spent by this one.
    const fs::path pins = padKeys / "app.glyphory.studio.pins";
    // The error_code overloads make a pins folder that does not exist yet read as "not yet"
    // instead of throwing. Names starting with a dot do not count as a stored key.
    const auto pinned = [&] {
        std::error_code ec;
        for (fs::directory_iterator it(pins, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().front() != '.')
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil(pinned, 30)) << "the pad never stored the desktop's key";
    asking.kill();
    asking.waitForFinished(10'000);
}

// `times` counts from the start of the log: after 2 earlier matches, waiting for a new one means
// passing 3. A timeout ends only this function, and the calling test goes on.
void Road::waitForLog(const std::string& text, int times, int seconds)
{
    waitUntil([&] { return count(text) >= times; }, seconds);
    ASSERT_GE(count(text), times) << "waiting for: " << text << "\n" << host.log();
}

int Road::count(const std::string& text) const
{
    const std::string log = host.log();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++n;
    return n;
}

// Any logged row at or past `fraction` will do, even if the render has moved on since: for 0.30,
// rows at 0.12 and 0.34 match on the second.
void Road::waitForRendering(const Uuid& id, double fraction, int seconds)
{
    const std::regex row("activity id=ipad:" + id.toString() + R"( stage=rendering fraction=([0-9.]+))");
    const auto reached = [&] {
        // Kept in a local because the regex iterator points into this string.
        const std::string log = host.log();
        for (std::sregex_iterator m(log.begin(), log.end(), row), end; m != end; ++m)
            if (std::stod((*m)[1].str()) >= fraction)
                return true;
        return false;
    };
    waitUntil(reached, seconds);
    ASSERT_TRUE(reached()) << "waiting for rendering at " << fraction << "\n" << host.log();
}

// Looks at the top level only, so render caches in the per-lesson folders are not counted. A
// missing folder gives an empty list.
std::vector<fs::path> Road::savedVideos() const
{
    std::vector<fs::path> out;
    if (fs::is_directory(exports))
        for (const auto& e : fs::directory_iterator(exports))
            if (e.path().extension() == ".mp4")
                out.push_back(e.path());
    return out;
}

std::vector<std::string> Road::lessonExportFiles(const Uuid& id) const
{
    const fs::path folder = exports / id.toString();
    std::vector<std::string> files;
    if (fs::is_directory(folder))
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file())
                files.push_back(e.path().lexically_relative(folder).generic_string());
    // Directory order is unspecified; sorting makes the list stable.
    std::sort(files.begin(), files.end());
    return files;
}

// Matches on the id stored inside each bundle, not on its file name; an empty path means none
// matched.
fs::path Road::libraryBundle(const Uuid& id) const
{
    for (const auto& e : fs::directory_iterator(lessons))
        if (e.path().extension() == ".glyphory" && ProjectBundle(e.path()).loadProject().id == id)
            return e.path();
    return {};
}

Uuid Road::uploadSampleLesson(const std::string& name, double seconds)
{
    const auto made = runProcess(GLYPHORY_CTL_PATH,
        { "sample-lesson", pad.string(), "--seconds", std::to_string(seconds), "--name", name });
    EXPECT_EQ(made.exitCode, 0) << made.err;
    // The bundle's path is the first line glyphoryctl prints.
    const fs::path bundle = made.out.substr(0, made.out.find('\n'));
    const auto up = upload(bundle);
    EXPECT_EQ(up.exitCode, 0) << up.out << up.err << host.log();
    return ProjectBundle(bundle).loadProject().id;
}

// The log is named after the output file, so "next.mp4" writes "next.mp4.pad.log"; a later run
// with the same name starts that log afresh.
SteeredExport::SteeredExport(Road& road, const Uuid& id, const fs::path& out, const std::string& height)
    : m_log(road.dir / (out.filename().string() + ".pad.log"))
{
    QStringList args;
    for (const auto& a :
        road.link({ "export", id.toString(), "--out", out.string(), "--height", height, "--steer" }, "300"))
        args << QString::fromStdString(a);
    m_process.setStandardOutputFile(QString::fromStdString(m_log.string()));
    m_process.setStandardErrorFile(QProcess::nullDevice());
    m_process.start(QString::fromStdString(padPath()), args);
    EXPECT_TRUE(m_process.waitForStarted(10'000));
}

// Reached with the pad still running when an assertion leaves the test early or finish() timed
// out.
SteeredExport::~SteeredExport()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }
}

void SteeredExport::steer(const std::string& action)
{
    const std::string said = "sent control action=" + action;
    const auto sent = [&] {
        const std::string text = out();
        int n = 0;
        for (auto at = text.find(said); at != std::string::npos; at = text.find(said, at + 1))
            ++n;
        return n;
    };
    // Counted before writing, so an earlier identical action cannot satisfy the wait. The pad's
    // line proves only that it sent the action, so tests wait for the host's log separately.
    const int before = sent();
    write(action);
    waitUntil([&] { return sent() > before; }, 30);
    ASSERT_GT(sent(), before) << out();
}

void SteeredExport::write(const std::string& action)
{
    m_process.write(QByteArray::fromStdString(action + "\n"));
    m_process.waitForBytesWritten(5'000);
}

void SteeredExport::signal(int sig)
{
    ::kill(static_cast<pid_t>(m_process.processId()), sig);
}

// Closes the pad's input first, so no action can follow. A timeout or a crash gives -1, distinct
// from the pad's own codes such as the 4 the tests expect for a cancel.
int SteeredExport::finish(int seconds)
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(seconds * 1000))
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

::testing::AssertionResult playableMp4(const fs::path& file)
{
    const auto probe = runProcess("ffprobe",
        { "-v", "error", "-show_entries", "format=format_name:stream=codec_type", "-of", "csv=p=0",
            file.string() });
    // ffprobe names this format as a comma-separated list that includes mp4, hence the substring
    // search.
    if (probe.exitCode == 0 && probe.out.find("mp4") != std::string::npos
        && probe.out.find("video") != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << file << ": " << probe.out << probe.err;
}

} // namespace glyphory::test
