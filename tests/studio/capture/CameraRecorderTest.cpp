// The camera recorder: its stop handshake and failures with scripted parts, and real movies
// from synthetic pictures checked with ffprobe (also after a kill -9).

#include "CaptureFakes.h"
#include "PulseServer.h"

#include "studio/capture/CameraRecorder.h"
#include "studio/capture/SyntheticFrameSource.h"

#include "core/lesson/SessionClock.h"
#include "core/support/Clock.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <sstream>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using test::runEventsUntil;
using test::runProcess;

struct ScriptedCamera {
    test::CallLog log;
    test::FakeAuthorization authorization;
    test::FakeMovieOutput* output = nullptr;
    std::vector<std::string> errors;
    std::unique_ptr<CameraRecorder> recorder;

    explicit ScriptedCamera(std::chrono::milliseconds stopTimeout = std::chrono::seconds(10))
    {
        auto out = std::make_unique<test::FakeMovieOutput>(log);
        output = out.get();
        recorder = std::make_unique<CameraRecorder>(
            std::make_unique<test::FakeFrameSource>(log), std::move(out), authorization, stopTimeout);
        recorder->onError = [this](const std::string& e) { errors.push_back(e); };
    }
};

TEST(CameraRecorder, AStopBeforeTheMovieBeganWaitsForItAndReleasesEveryWaiterInOrder)
{
    ScriptedCamera camera;
    // Nothing in flight: the stop is over at once.
    QFuture<void> idle = camera.recorder->stopRecording();
    ASSERT_TRUE(runEventsUntil([&] { return idle.isFinished(); }, 5));

    test::TempDir dir;
    camera.recorder->startPreview("cam");
    camera.recorder->startRecording(dir / "camera.mov");
    ASSERT_TRUE(runEventsUntil([&] { return camera.log.count("output start") == 1; }, 5));

    std::mutex orderLock;
    std::vector<int> order;
    QFuture<void> first = camera.recorder->stopRecording();
    QFuture<void> second = camera.recorder->stopRecording();
    for (auto [future, n] : { std::pair { first, 1 }, std::pair { second, 2 } })
        future.then([&orderLock, &order, n = n] {
            std::lock_guard lock(orderLock);
            order.push_back(n);
        });
    // Both stops have looked at the output, which has not begun: nothing is stopped yet.
    ASSERT_TRUE(runEventsUntil([&] { return camera.log.count("isRecording") == 2; }, 5));
    EXPECT_EQ(camera.log.count("output stop"), 0);
    EXPECT_FALSE(first.isFinished());

    camera.output->fireStarted();
    ASSERT_TRUE(runEventsUntil([&] { return camera.log.count("output stop") == 1; }, 5));
    EXPECT_FALSE(second.isFinished());
    camera.output->fireFinished(std::nullopt);
    ASSERT_TRUE(runEventsUntil([&] { return first.isFinished() && second.isFinished(); }, 5));
    runEventsUntil(
        [&] {
            std::lock_guard lock(orderLock);
            return order.size() == 2;
        },
        5);
    EXPECT_EQ(order, (std::vector<int> { 1, 2 }));
    EXPECT_TRUE(camera.errors.empty());
    // The preview is still wanted, so the camera keeps running.
    EXPECT_EQ(camera.log.count("source stop"), 0);
}

TEST(CameraRecorder, AStopThatNeverCompletesIsClosedAsItIsAfterTheTimeout)
{
    ScriptedCamera camera(std::chrono::milliseconds(200));
    test::TempDir dir;
    camera.recorder->startPreview("cam");
    camera.recorder->stopPreview(); // the recording runs without a preview
    camera.recorder->startPreview("cam");
    camera.recorder->startRecording(dir / "camera.mov");
    camera.recorder->stopPreview();
    QFuture<void> stop = camera.recorder->stopRecording(); // the output never begins
    ASSERT_TRUE(runEventsUntil([&] { return stop.isFinished() && !camera.errors.empty(); }, 10));
    EXPECT_EQ(camera.errors,
        (std::vector<std::string> {
            "Camera unavailable: The movie did not finish in time and was closed as it was." }));
    EXPECT_EQ(camera.log.count("closeAsIs"), 1);
    // Without a preview the finished recording lets the camera go.
    EXPECT_EQ(camera.log.calls().back(), "source stop");
}

TEST(CameraRecorder, FailuresReachOnErrorAndNoFileIsEverRemoved)
{
    test::TempDir dir;
    const fs::path existing = dir / "camera.mov";
    test::writeFile(existing, "an earlier movie");

    struct Case {
        const char* what;
        const char* device;
        bool allowed;
        fs::path file;
        std::string error;
    };
    const std::vector<Case> cases {
        { "unknown camera", "nope", true, dir / "a.mov",
            "Camera unavailable: The selected camera cannot be used for video capture." },
        { "camera not allowed", "cam", false, dir / "b.mov",
            "Camera unavailable: The selected camera is not available." },
        { "existing file", "cam", true, existing,
            "Camera unavailable: A file already exists at " + existing.string() + "." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedCamera camera;
        if (!c.allowed)
            camera.authorization.statuses[CaptureKind::camera] = CaptureAuthorizationStatus::denied;
        camera.recorder->startPreview(c.device);
        camera.recorder->startRecording(c.file);
        // The preview's failure comes first, then the recording's; the first tells why.
        ASSERT_TRUE(runEventsUntil([&] { return !camera.errors.empty(); }, 5));
        EXPECT_EQ(camera.errors.front(), c.error);
        EXPECT_EQ(camera.log.count("output start"), 0);
    }
    EXPECT_EQ(test::readFile(existing), "an earlier movie");
}

// ---- real movies from synthetic pictures ----

std::vector<double> keyFrameTimes(const fs::path& movie)
{
    const auto r = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v", "-skip_frame", "nokey", "-show_entries", "frame=pts_time",
            "-of", "csv=p=0", movie.string() });
    std::vector<double> times;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            times.push_back(std::stod(line));
    return times;
}

int countFrames(const fs::path& movie)
{
    const auto r = runProcess("ffprobe",
        { "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
            "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", movie.string() });
    const auto comma = r.out.rfind(',');
    if (r.out.rfind("h264,1280,720,", 0) != 0 || comma == std::string::npos)
        return -1;
    return std::stoi(r.out.substr(comma + 1));
}

bool decodesClean(const fs::path& file)
{
    const auto r = runProcess("ffmpeg", { "-v", "error", "-i", file.string(), "-f", "null", "-" });
    return r.exitCode == 0 && r.err.empty();
}

TEST(CameraMovie, FiveSecondsOfSyntheticPicturesMakeAFragmentedH264Movie)
{
    test::TempDir dir;
    const fs::path movie = dir / "camera.mov";
    test::FakeAuthorization authorization;
    CameraRecorder recorder(std::make_unique<SyntheticFrameSource>(Clock::system()),
        std::make_unique<FragmentedMovieOutput>(), authorization);
    std::vector<std::string> errors;
    recorder.onError = [&](const std::string& e) { errors.push_back(e); };
    recorder.startPreview(SyntheticFrameSource::kDeviceID);
    recorder.startRecording(movie);
    ASSERT_TRUE(runEventsUntil([&] { return fs::exists(movie); }, 5));
    const double began = SessionClock::now();
    runEventsUntil([&] { return SessionClock::now() - began >= 5; }, 6);
    QFuture<void> stop = recorder.stopRecording();
    ASSERT_TRUE(runEventsUntil([&] { return stop.isFinished(); }, 15));
    runEventsUntil([] { return false; }, 0.05); // reports posted with the finish
    EXPECT_TRUE(errors.empty()) << errors.front();

    EXPECT_NEAR(countFrames(movie), 150, 6);
    EXPECT_TRUE(decodesClean(movie));
    const auto keys = keyFrameTimes(movie);
    ASSERT_GE(keys.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(keys[i], static_cast<double>(i), 0.04) << i;
    // Fragmented from the start: an empty header, then movie fragments.
    const std::string head = test::readFile(movie).substr(0, 4096);
    EXPECT_NE(head.find("mvex"), std::string::npos);
    EXPECT_NE(test::readFile(movie).find("moof"), std::string::npos);
}

TEST(CameraMovie, AKilledRecordingPlaysUpToItsLastFragment)
{
    test::TempDir dir;
    const fs::path bundle = dir / "Lesson.glyphory";
    QProcess ctl;
    ctl.start(QStringLiteral(GLYPHORY_CTL_PATH),
        { QStringLiteral("capture"), QStringLiteral("--camera-synthetic"), QStringLiteral("5"),
            QStringLiteral("--dir"), QString::fromStdString(bundle.string()) });
    ASSERT_TRUE(ctl.waitForStarted(10000));
    const fs::path movie = bundle / "video" / "camera.mov";
    ASSERT_TRUE(runEventsUntil([&] { return fs::exists(movie) && fs::file_size(movie) > 0; }, 10));
    const double began = SessionClock::now();
    runEventsUntil([&] { return SessionClock::now() - began >= 3; }, 4);
    ::kill(static_cast<pid_t>(ctl.processId()), SIGKILL);
    ASSERT_TRUE(ctl.waitForFinished(10000));

    // Whole seconds made it: at least the first two fragments, and they decode clean.
    const int frames = countFrames(movie);
    EXPECT_GE(frames, 60);
    EXPECT_LE(frames, 100);
    EXPECT_TRUE(decodesClean(movie));
}

} // namespace
} // namespace glyphory
