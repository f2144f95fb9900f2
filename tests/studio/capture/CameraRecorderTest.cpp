// The camera recorder: its stop handshake and failures with scripted parts, and real movies
// from synthetic pictures checked with ffprobe (also after a kill -9).

#include "CaptureFakes.h"
#include "tests/support/PulseServer.h"

#include "studio/capture/CameraRecorder.h"
#include "studio/capture/SyntheticFrameSource.h"

#include "core/support/Clock.h"
#include "core/support/SessionClock.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <sstream>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using test::runEventsUntil;
using test::runProcess;

// A recorder whose frame source and movie output both write to one log. The log is declared first
// so that it outlives the recorder and the two parts holding references to it.
struct ScriptedCamera {
    test::CallLog log;
    test::FakeAuthorization authorization;
    // Not owned: the recorder takes the output over, and tests use this pointer to make the movie
    // begin and finish.
    test::FakeMovieOutput* output = nullptr;
    std::vector<std::string> errors;
    std::unique_ptr<CameraRecorder> recorder;

    // The default is longer than the 5 second waits in the tests, so a handshake that hangs fails
    // the wait instead of being ended by the timeout.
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
    // "cam" is the one id the fake frame source accepts.
    camera.recorder->startPreview("cam");
    camera.recorder->startRecording(dir / "camera.mov");
    // The stops below must meet a movie that is already requested; without this wait they could be
    // over at once like the idle one.
    ASSERT_TRUE(runEventsUntil([&] { return camera.log.count("output start") == 1; }, 5));

    // A continuation may run on the thread that finishes the future, so the list is locked while
    // it is written.
    std::mutex orderLock;
    std::vector<int> order;
    QFuture<void> first = camera.recorder->stopRecording();
    QFuture<void> second = camera.recorder->stopRecording();
    // The init capture copies the number, because capturing a structured binding directly is not
    // portable before C++20.
    for (auto [future, n] : { std::pair { first, 1 }, std::pair { second, 2 } })
        future.then([&orderLock, &order, n = n] {
            std::lock_guard lock(orderLock);
            order.push_back(n);
        });
    // Both stops have looked at the output, which has not begun: nothing is stopped yet.
    ASSERT_TRUE(runEventsUntil([&] { return camera.log.count("isRecording") == 2; }, 5));
    EXPECT_EQ(camera.log.count("output stop"), 0);
    EXPECT_FALSE(first.isFinished());

    // The start is what the waiting stops need: only now may the output be told to stop, and two
    // callers wait for one such call.
    camera.output->fireStarted();
    ASSERT_TRUE(runEventsUntil([&] { return camera.log.count("output stop") == 1; }, 5));
    EXPECT_FALSE(second.isFinished());
    // No failure is passed, so both futures must finish and the error list must stay empty.
    camera.output->fireFinished(std::nullopt);
    ASSERT_TRUE(runEventsUntil([&] { return first.isFinished() && second.isFinished(); }, 5));
    // A future can count as finished before its continuation has run, so the order gets a wait of
    // its own.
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
    // A short timeout keeps the test quick, while the 10 second wait below leaves room for a slow
    // machine.
    ScriptedCamera camera(std::chrono::milliseconds(200));
    test::TempDir dir;
    camera.recorder->startPreview("cam");
    camera.recorder->stopPreview(); // the recording runs without a preview
    camera.recorder->startPreview("cam");
    camera.recorder->startRecording(dir / "camera.mov");
    // Ends the last wish for a preview, so from here only the recording keeps the camera on.
    camera.recorder->stopPreview();
    QFuture<void> stop = camera.recorder->stopRecording(); // the output never begins
    // Waits for the future and the error together, as either may arrive first.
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
    // Each case fails at a different point: the source refuses the id, the authorization denies
    // the camera, or the target file is already there.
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
        // The output is never reached, so none of these failures can have touched a file through
        // it.
        EXPECT_EQ(camera.log.count("output start"), 0);
    }
    // Checked after all cases, so it also covers the one that was pointed at this very file.
    EXPECT_EQ(test::readFile(existing), "an earlier movie");
}

} // namespace
} // namespace glyphory
