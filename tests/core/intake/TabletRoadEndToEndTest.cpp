// The tablet's road as a peer that follows the protocol walks it, over a real loopback link
// (glyphoryctl host and glyphory-pad as separate processes): second connections are answered at
// once and only a proven one replaces the live tablet; a freshly rendered video cannot resume
// at an offset and says so; a lesson the desktop has rendered and scratch-padded uploads whole.

#include "ExportRoad.h"

#include "core/lesson/ProjectBundle.h"
#include "core/tabletexport/MacExportService.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

// A tablet that pairs and stays connected until it is told to go.
class LiveTablet {
public:
    LiveTablet(Road& road, const fs::path& keys)
        : m_log(road.dir / "live-tablet.log")
    {
        // It waits for more messages than will ever come, so it stays until it is stopped.
        QStringList args { QStringLiteral("--count"), QStringLiteral("1000000") };
        for (const auto& a : padLinkArgs(road.host, keys, "300"))
            args << QString::fromStdString(a);
        m_process.setStandardOutputFile(QString::fromStdString(m_log.string()));
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QString::fromStdString(padPath()), args);
        EXPECT_TRUE(m_process.waitForStarted(10'000));
    }
    ~LiveTablet()
    {
        m_process.kill();
        m_process.waitForFinished(10'000);
    }
    std::string out() const { return readFile(m_log); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    fs::path m_log;
    QProcess m_process;
};

ProcessResult pad(const Road& road, const fs::path& keys, std::vector<std::string> args,
    std::optional<std::string> token, const std::string& timeout = "60")
{
    args.insert(args.end(),
        { "--host", "127.0.0.1", "--port", road.host.port(), "--key-store", keys.string(), "--timeout",
            timeout });
    if (token)
        args.insert(args.end(), { "--pairing-token", *token });
    return runProcess(padPath(), args);
}

TEST(TabletRoad, ASecondTabletIsAnsweredAtOnceAndOnlyOneThatProvesItselfReplacesTheLiveOne)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    // The host says its code, and a new one once a tablet has paired with it.
    EXPECT_EQ(road.count("pairing code " + code), 1) << road.host.log();
    LiveTablet live(road, road.padKeys);
    ASSERT_TRUE(waitUntil([&] { return live.out().find("paired encrypted=yes") != std::string::npos; }, 60))
        << live.out() << road.host.log();
    road.waitForLog("pairing code ", 2);

    // Refused at once with the reason (exit 3, long before their 60 s), the live tablet untouched.
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        std::optional<std::string> token;
        std::string line;
    };
    const std::vector<Case> cases {
        { "a key the host never pinned, no code", {}, std::nullopt,
            "rejected not paired: give the pairing code" },
        { "a wrong code", {}, "000000", "rejected wrong code" },
        { "the used code", {}, code, "rejected wrong code" },
        { "keyless", { "--keyless" }, "000000", "rejected keyless pairing is off" },
    };
    int stranger = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto refused
            = pad(road, road.dir / ("stranger-" + std::to_string(++stranger)), c.extra, c.token);
        EXPECT_EQ(refused.exitCode, 3) << refused.out << refused.err;
        EXPECT_NE(refused.out.find(c.line), std::string::npos) << refused.out;
        EXPECT_NE(refused.err.find("the host refused to pair"), std::string::npos) << refused.err;
    }
    EXPECT_TRUE(live.running());
    EXPECT_EQ(road.count("replacing live connection"), 0) << road.host.log();
    EXPECT_EQ(road.count("paired encrypted="), 1) << road.host.log();

    // The same tablet from a second process proves its pinned key: it replaces the live one, and
    // its control is answered.
    const auto control
        = pad(road, road.padKeys, { "control", Uuid::random().toString(), "pause" }, std::nullopt, "60");
    EXPECT_EQ(control.exitCode, 0) << control.out << control.err << road.host.log();
    EXPECT_NE(control.out.find("sent control action=pause"), std::string::npos) << control.out;
    EXPECT_GE(road.count("replacing live connection"), 1) << road.host.log();
}

TEST(TabletRoad, AControlFromASecondProcessBesideAnExportGetsAClearAnswer)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    const Uuid id = road.uploadSampleLesson("Beside", 30);
    SteeredExport exporting(road, id, road.dir / "beside.mp4");
    road.waitForRendering(id, 0.05);

    const auto paused = pad(road, road.padKeys, { "control", id.toString(), "pause" }, std::nullopt);
    EXPECT_EQ(paused.exitCode, 0) << paused.out << paused.err << road.host.log();
    EXPECT_NE(paused.out.find("sent control action=pause"), std::string::npos) << paused.out;
    road.waitForLog("activity id=ipad:" + id.toString() + " stage=paused");
    // The export's own session was taken over: it says so and ends instead of hanging.
    EXPECT_EQ(exporting.finish(60), 1) << exporting.out();
    EXPECT_NE(exporting.out().find("link lost"), std::string::npos) << exporting.out();

    const auto resumed = pad(road, road.padKeys, { "control", id.toString(), "resume" }, std::nullopt);
    EXPECT_EQ(resumed.exitCode, 0) << resumed.out << resumed.err;
}

TEST(TabletRoad, AFreshRenderAskedToResumeFailsWithASentenceAndFromTheStartCompletes)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    const Uuid id = road.uploadSampleLesson("Fresh", 4);
    const fs::path out = road.dir / "fresh.mp4";
    writeFile(out, std::string(5'000'000, 'x'));

    const auto resumed = runProcess(padPath(),
        road.link({ "export", id.toString(), "--out", out.string(), "--height", "720", "--resume-offset",
            "5000000" }));
    EXPECT_EQ(resumed.exitCode, 4) << resumed.out << resumed.err << road.host.log();
    EXPECT_NE(resumed.out.find("failed message=" + freshRenderResumeText(5'000'000)), std::string::npos)
        << resumed.out;
    EXPECT_FALSE(fs::exists(out));

    const auto whole = runProcess(
        padPath(), road.link({ "export", id.toString(), "--out", out.string(), "--height", "720" }));
    EXPECT_EQ(whole.exitCode, 0) << whole.out << whole.err << road.host.log();
    EXPECT_NE(whole.out.find("complete bytes="), std::string::npos) << whole.out;
    EXPECT_TRUE(playableMp4(out));
    EXPECT_EQ(road.count("Mac export cache hit id=" + id.toString()), 1) << road.host.log();
}

TEST(TabletRoad, ALessonRenderedAndScratchPaddedOnTheDesktopUploadsAsTheTabletSendsIt)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    const auto made = runProcess(
        GLYPHORY_CTL_PATH, { "sample-lesson", road.pad.string(), "--seconds", "3", "--name", "Worked" });
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const fs::path bundle = made.out.substr(0, made.out.find('\n'));
    for (const std::vector<std::string>& step :
        { std::vector<std::string> { "scratchpad", bundle.string() }, { "thumbs", bundle.string() },
            { "render", bundle.string(), "-o", (road.dir / "render").string(), "--height", "720" } }) {
        const auto ran = runProcess(GLYPHORY_CTL_PATH, step);
        ASSERT_EQ(ran.exitCode, 0) << step.front() << ": " << ran.out << ran.err;
    }
    ASSERT_TRUE(fs::exists(bundle / ".scratchpad-inputs"));

    const auto up = road.upload(bundle);
    ASSERT_EQ(up.exitCode, 0) << up.out << up.err << road.host.log();
    EXPECT_NE(up.out.find("received"), std::string::npos) << up.out;
    const fs::path landed = road.libraryBundle(ProjectBundle(bundle).loadProject().id);
    ASSERT_FALSE(landed.empty());
    EXPECT_EQ(readFile(landed / "project.json"), readFile(bundle / "project.json"));
    EXPECT_FALSE(fs::exists(landed / ".scratchpad-inputs"));
    EXPECT_FALSE(fs::exists(landed / "scratchpad.png"));
}

} // namespace
} // namespace glyphory::test
