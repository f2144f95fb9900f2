// A live recording end to end on 127.0.0.1: `glyphoryctl session --record` as the desktop, with
// a microphone on a sound server of the test's own, and `glyphory-pad live` as the tablet. Then
// the lesson on disk is read with jq: strokes, chapter, samples, segments, journal and marker.
// A second run is killed mid-recording and restored from its journal and marker.

#include "tests/studio/session/SessionFixture.h"
#include "tests/support/PulseServer.h"

#include "core/support/SessionClock.h"

#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

std::string padPath()
{
    return (fs::path(GLYPHORY_CTL_PATH).parent_path() / "glyphory-pad").string();
}

// A child whose output lines are collected as they come.
struct Child {
    QProcess process;
    std::vector<std::string> lines;
    std::string partial;

    void start(const std::string& program, const std::vector<std::string>& args)
    {
        QStringList list;
        for (const auto& a : args)
            list << QString::fromStdString(a);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QString::fromStdString(program), list);
        process.waitForStarted();
    }
    void collect()
    {
        partial += process.readAllStandardOutput().toStdString();
        for (auto nl = partial.find('\n'); nl != std::string::npos; nl = partial.find('\n')) {
            lines.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
        }
    }
    // The first line starting with `prefix`, waiting (serving events) up to `seconds`.
    std::optional<std::string> line(const std::string& prefix, double seconds = 30)
    {
        QElapsedTimer timer;
        timer.start();
        while (true) {
            collect();
            for (const auto& l : lines)
                if (l.starts_with(prefix))
                    return l;
            if (timer.elapsed() > seconds * 1000 || process.state() == QProcess::NotRunning)
                return std::nullopt;
            process.waitForReadyRead(50);
        }
    }
    std::vector<std::string> all(const std::string& prefix)
    {
        collect();
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.starts_with(prefix))
                out.push_back(l);
        return out;
    }
    int finish(double seconds)
    {
        process.waitForFinished(static_cast<int>(seconds * 1000));
        collect();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
};

// "key=value" out of a line.
std::string field(const std::string& line, const std::string& key)
{
    const auto at = line.find(key + "=");
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size() + 1;
    return line.substr(from, line.find(' ', from) - from);
}

// What a pad's stroke lines say: id → the pad uptime of its last point.
std::map<std::string, double> padStrokes(Child& pad)
{
    std::map<std::string, double> strokes;
    for (const auto& l : pad.all("stroke "))
        strokes[l.substr(7, 36)] = std::stod(field(l, "end"));
    return strokes;
}

std::set<std::string> linesOf(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.insert(l);
    return out;
}

struct LiveDesk : ::testing::Test {
    std::unique_ptr<PulseServer> pulse;
    TempDir work;
    std::unique_ptr<QProcess> player;
    fs::path lessons = work / "Lessons";

    void SetUp() override
    {
        pulse = std::make_unique<PulseServer>();
        if (!pulse->failure().empty())
            GTEST_SKIP() << "no sound server: " << pulse->failure();
        ASSERT_GE(pulse->loadNullSink("capture"), 0);
        ASSERT_GE(pulse->loadMirrorSource("mic", "capture.monitor"), 0);
        const auto sine = work / "sine.wav";
        ASSERT_EQ(runProcess("sox",
                      { "-n", "-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point", sine.string(),
                          "synth", "60", "sine", "440", "vol", "0.25" })
                      .exitCode,
            0);
        player = pulse->play("capture", sine);
        ASSERT_TRUE(player);
    }
    void TearDown() override
    {
        player.reset();
        pulse.reset();
    }

    // The desk; with `trace`, under strace writing its renames and data syncs there.
    void startDesk(Child& desk, double seconds, std::optional<fs::path> trace = std::nullopt)
    {
        std::vector<std::string> args { "session", "--lessons", lessons.string(), "--record",
            std::to_string(seconds), "--mic", "mic", "--port", "0", "--listen", "127.0.0.1", "--code",
            "246810", "--key-store", (work / "desk-keys").string() };
        if (!trace) {
            desk.start(GLYPHORY_CTL_PATH, args);
            return;
        }
        args.insert(args.begin(),
            { "-f", "--seccomp-bpf", "-ttt", "-y", "-e", "trace=rename,renameat,renameat2,fdatasync", "-o",
                trace->string(), GLYPHORY_CTL_PATH });
        desk.start("strace", args);
    }
    void startPad(Child& pad, const std::string& port, const std::string& script)
    {
        const fs::path file = work / ("script-" + port + ".txt");
        std::ofstream(file) << script;
        pad.start(padPath(),
            { "live", "--script", file.string(), "--host", "127.0.0.1", "--port", port, "--key-store",
                (work / "pad-keys").string(), "--pairing-token", "246810", "--timeout", "60" });
    }
};

} // namespace

// Wall-clock times (strace -ttt) of the trace lines that hold `needle`.
std::vector<double> tracedTimes(const fs::path& trace, const std::string& needle)
{
    std::vector<double> times;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);)
        if (line.find(needle) != std::string::npos && line.find("= 0") != std::string::npos) {
            std::istringstream words(line);
            std::string pid;
            double t = 0;
            words >> pid >> t;
            times.push_back(t);
        }
    return times;
}

TEST_F(LiveDesk, RecordsWhatThePadStreams)
{
    Child desk, pad;
    const bool tracing = runProcess("strace", { "-V" }).exitCode == 0;
    const fs::path trace = work / "desk.trace";
    startDesk(desk, 12, tracing ? std::optional<fs::path>(trace) : std::nullopt);
    const auto listening = desk.line("listening port=");
    ASSERT_TRUE(listening) << "the desk never listened";
    startPad(pad, field(*listening, "port"),
        "0.3 layout\n0.4 magnifier\n0.5 stroke 0.6\n1.3 chapter Light\n1.5 stroke 0.4\n2.1 undo\n2.4 "
        "viewport\n"
        "2.5 videoPlayback\n2.6 webScroll\n2.7 cameraRotation 90\n3.0 stroke 0.5\n3.7 diagnostic from the "
        "pad\n"
        "4.0 stroke 0.3\n5.0 stroke 0.3\n6.0 stroke 0.3\n7.0 stroke 0.3\n8.0 stroke 0.3\n9.0 stroke 0.3\n");
    EXPECT_EQ(pad.finish(60), 0) << "pad:\n" << pad.process.readAllStandardError().toStdString();
    EXPECT_EQ(desk.finish(60), 0) << desk.process.readAllStandardError().toStdString();
    const auto recording = desk.line("recording ");
    const auto bundleLine = desk.line("bundle ");
    ASSERT_TRUE(recording && bundleLine);
    const double sessionStart = std::stod(field(*recording, "sessionStart"));
    const fs::path bundle = bundleLine->substr(7);

    // The lesson's strokes are the pad's finished ones less the one it undid.
    auto finished = padStrokes(pad);
    const auto undo = pad.line("undo ");
    ASSERT_TRUE(undo);
    ASSERT_EQ(finished.erase(undo->substr(5)), 1u);
    std::set<std::string> want;
    for (const auto& [id, end] : finished)
        want.insert(id);
    EXPECT_EQ(linesOf(jq(".[].id", bundle / "strokes.json")), want);

    // The chapter's lesson time is its send time on the desk's clock (one machine: offset ~0).
    const auto chapter = pad.line("chapter ");
    ASSERT_TRUE(chapter);
    const double sent = std::stod(field(*chapter, "t"));
    EXPECT_NEAR(std::stod(jq(".chapters[0].t", bundle / "project.json")) + sessionStart, sent, 0.05);

    const auto samples = jq("[.magnifier, .viewport, .layout, .videoPlayback, .webScroll, .cameraRotation]"
                            " | map(select(. != null) | .[].t) | .[]",
        bundle / "project.json");
    std::vector<std::string> times;
    std::istringstream sampleLines(samples);
    for (std::string l; std::getline(sampleLines, l);)
        times.push_back(l);
    // Layout, magnifier, viewport and rotation; the playback and scroll samples name a source the
    // lesson does not have, so they wait for it instead.
    EXPECT_EQ(times.size(), 4u) << samples;
    for (const auto& t : times) {
        EXPECT_GE(std::stod(t), 0) << t;
        EXPECT_LE(std::stod(t), 12) << t;
    }
    const auto starts
        = jq("[.audioSegments[].startT] | map(tostring) | join(\" \")", bundle / "project.json");
    std::istringstream startWords(starts);
    std::vector<double> segmentStarts;
    for (double v; startWords >> v;)
        segmentStarts.push_back(v);
    ASSERT_EQ(segmentStarts.size(), 2u) << starts;
    // The first starts when the sound server delivers its first buffer (a moment, more on a busy
    // machine); the next follows ten seconds of sound later.
    EXPECT_GE(segmentStarts[0], 0);
    EXPECT_LT(segmentStarts[0], 2);
    EXPECT_NEAR(segmentStarts[1] - segmentStarts[0], 10.07, 0.3);

    std::error_code ec;
    EXPECT_EQ(fs::file_size(bundle / "journal.jsonl", ec), 0u);
    EXPECT_FALSE(fs::exists(RecoveryMarker::defaultFile()));
    EXPECT_TRUE(pad.line("notice mic granted"));
    bool diagnostic = false;
    for (const auto& e : fs::directory_iterator(
             fs::path(qgetenv("XDG_STATE_HOME").toStdString()) / "GlyphoryStudio" / "Logs", ec))
        diagnostic = diagnostic || e.path().filename().string().starts_with("ipad-pad-");
    EXPECT_TRUE(diagnostic);

    if (!tracing)
        GTEST_SKIP() << "no strace here: the save and sync spacing went unchecked";
    // The lesson is replaced every 5 s while recording (the first file and the stop's save aside).
    const auto saves = tracedTimes(trace, "/project.json\"");
    ASSERT_GE(saves.size(), 3u);
    int fiveSeconds = 0;
    for (std::size_t i = 1; i < saves.size(); ++i)
        fiveSeconds += std::abs(saves[i] - saves[i - 1] - 5) <= 0.2;
    EXPECT_GE(fiveSeconds, 1) << "no two saves 5 ± 0.2 s apart";
    // The journal is synced about once a second while the pad draws (nothing is synced when
    // nothing was added).
    const auto syncs = tracedTimes(trace, "journal.jsonl>");
    ASSERT_GE(syncs.size(), 5u);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < syncs.size(); ++i)
        gaps.push_back(syncs[i] - syncs[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    EXPECT_NEAR(gaps[gaps.size() / 2], 1.0, 0.15);
}

TEST_F(LiveDesk, KilledMidRecordingComesBackFromItsJournal)
{
    Child desk, pad;
    startDesk(desk, 30);
    const auto listening = desk.line("listening port=");
    ASSERT_TRUE(listening);
    std::string script;
    for (int i = 0; i < 24; ++i)
        script += std::to_string(0.3 + i * 0.5) + " stroke 0.3\n";
    startPad(pad, field(*listening, "port"), script);
    const auto recording = desk.line("recording ", 30);
    ASSERT_TRUE(recording);
    // The kill comes 8 s into the recording, whatever has been flushed by then.
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < 8000)
        desk.process.waitForReadyRead(50);
    const double killedAt = SessionClock::now();
    ::kill(static_cast<pid_t>(desk.process.processId()), SIGKILL);
    desk.finish(10);
    pad.finish(60);
    const fs::path bundle = desk.line("bundle ")->substr(7);

    const auto restore = runCtl({ "session", "--lessons", lessons.string(), "--check-marker", "--restore" });
    ASSERT_EQ(restore.exitCode, 0) << restore.out << restore.err;
    EXPECT_NE(restore.out.find("restored bundle="), std::string::npos) << restore.out;

    const auto ids = jq(".[].id", bundle / "strokes.json");
    std::vector<std::string> restored;
    std::istringstream in(ids);
    for (std::string l; std::getline(in, l);)
        restored.push_back(l);
    const std::set<std::string> unique(restored.begin(), restored.end());
    EXPECT_EQ(unique.size(), restored.size()) << "a stroke came back twice:\n" << ids;
    const auto finished = padStrokes(pad);
    for (const auto& id : restored)
        EXPECT_TRUE(finished.count(id)) << id << " was never sent";
    // Flushes come every second: whatever ended 1.2 s before the kill was on disk.
    int expected = 0;
    for (const auto& [id, end] : finished)
        if (end < killedAt - 1.2) {
            ++expected;
            EXPECT_TRUE(unique.count(id)) << id << " ended " << killedAt - end << " s before the kill";
        }
    EXPECT_GE(expected, 10);
    EXPECT_FALSE(fs::exists(RecoveryMarker::defaultFile()));
}

} // namespace glyphory::test
