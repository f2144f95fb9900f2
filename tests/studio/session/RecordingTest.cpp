// A recording's life on the session controller, over real bundles: the start and its refusals,
// the access step, the tick's flushes and saves, the stop with one answer for every caller,
// microphone segments (late ones too) and a camera that goes or records a second time.

#include "tests/studio/session/RecordingFixture.h"

#include <algorithm>
#include <fstream>

namespace glyphory::test {

namespace fs = std::filesystem;

namespace {

// Any error, a missing file included, reads as size 0. A wait for the journal to empty therefore
// also ends if the journal is gone, and a movie that is not there yet counts as too small.
std::uintmax_t sizeOf(const fs::path& file)
{
    std::error_code ec;
    const auto n = fs::file_size(file, ec);
    return ec ? 0 : n;
}

std::string bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the Qt event loop turning, since saves and stops finish through it, and evaluates the
// condition once more after the time limit. Some callers ignore the answer and let the expectation
// that follows report the failure with its values.
bool runUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

} // namespace

TEST(Recording, ContinuesTheLessonAndTicksFlushesAndSaves)
{
    RecordingDesk desk;
    SessionController& s = *desk.session;
    s.newProject();
    // The saved length has to be in place before the start: the recording takes its time from it,
    // so new material lands after second 42 and not over the old.
    s.changeProject([](Project& p) { p.duration = 42; });
    ASSERT_TRUE(waitFor(s.saveProject()));
    const ProjectBundle bundle = *s.bundle();
    s.setLiveLayout(LayoutSample { 7, true, 0.3, true });

    s.startRecording();
    ASSERT_TRUE(s.isRecording());
    EXPECT_EQ(s.elapsed(), 42);
    // Elapsed time is uptime less the session start, so putting the start 42 s in the past makes
    // the first reading 42.
    EXPECT_EQ(s.sessionStart(), desk.clock.uptime() - 42);
    ASSERT_TRUE(desk.marker.read());
    EXPECT_EQ(desk.marker.read()->bundlePath, bundle.url().string());
    ASSERT_TRUE(s.project()->layout);
    // The layout was set with t = 7 before any recording ran. The start adds it to the lesson
    // restamped as 42, with its other fields kept.
    EXPECT_EQ(s.project()->layout->back(), (LayoutSample { 42, true, 0.3, true }));
    s.handleLinkMessage(
        message(MessageType::magnifier, MagnifierSample { 900, true, 1, 2, 3, 4 }), s.elapsed());
    EXPECT_EQ(s.project()->magnifier->front().t, 42) << "the first sample is stamped with the start";

    // Tick 10 only flushes; tick 50 stores the duration, saves, and the journal empties.
    s.addStroke(numberedStroke(1));
    // The test moves the clock by hand, and the number given to the tick is separate from it: 42 +
    // 1 = 43 s elapsed at tick 10. The flush fills the journal while project.json still says 42.
    desk.clock.advance(1);
    s.tick(10);
    EXPECT_DOUBLE_EQ(s.elapsed(), 43);
    EXPECT_GT(sizeOf(bundle.journalURL()), 0u);
    EXPECT_EQ(jq(".duration", bundle.projectURL()), "42");
    // 43 + 4 = 47, the duration the save must write. The journal may empty only once the stroke is
    // in strokes.json, which is why both are read afterwards.
    desk.clock.advance(4);
    s.tick(50);
    runUntil([&] { return sizeOf(bundle.journalURL()) == 0; });
    EXPECT_EQ(sizeOf(bundle.journalURL()), 0u);
    EXPECT_EQ(jq(".duration", bundle.projectURL()), "47");
    EXPECT_EQ(jq("length", bundle.url() / "strokes.json"), "1");

    // Every caller of a running stop gets the one answer; an idle stop gets none.
    s.addStroke(numberedStroke(2));
    // No tick comes between this stroke and the stop, so the stop itself has to bring the stroke
    // to disk.
    desk.clock.advance(0.05);
    auto first = s.stopRecording();
    auto second = s.stopRecording();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(s.isStopping());
    EXPECT_TRUE(waitFor(*first));
    // The second future is not waited for. It must already be finished, with the same answer, when
    // the wait on the first returns.
    EXPECT_TRUE(second->isFinished() && second->result());
    EXPECT_FALSE(s.isStopping());
    EXPECT_FALSE(s.stopRecording());
    EXPECT_FALSE(desk.marker.read());
    EXPECT_EQ(sizeOf(bundle.journalURL()), 0u);
    EXPECT_EQ(jq("[.[].id] | length", bundle.url() / "strokes.json"), "2");
    EXPECT_EQ(s.journal(), nullptr);
}

TEST(Recording, RefusalsLeaveNothingStarted)
{
    // The expected text is a function because the first case names the lesson's folder, which is
    // known only after its arrangement has made the lesson.
    struct Case {
        const char* what;
        std::function<void(RecordingDesk&)> arrange;
        std::function<std::string(RecordingDesk&)> text;
    };
    const std::vector<Case> cases {
        { "project.json gone",
            [](RecordingDesk& d) {
                d.session->newProject();
                // The controller still has this lesson open in memory, so the start has to look at
                // the disk to find the file gone.
                fs::remove(d.session->bundle()->projectURL());
            },
            [](RecordingDesk& d) {
                return "Lesson is unavailable: " + d.session->bundle()->url().string()
                    + ". Reconnect its drive or reopen it from Lessons.";
            } },
        { "lessons moving",
            [](RecordingDesk& d) {
                d.session->newProject();
                d.storage->setMoving(true);
            },
            [](RecordingDesk&) {
                return std::string(
                    "Lessons are moving. Recording, sync and exports will resume when the move finishes.");
            } },
    };
    for (const auto& c : cases) {
        RecordingDesk desk;
        c.arrange(desk);
        desk.session->startRecording();
        EXPECT_FALSE(desk.session->isRecording()) << c.what;
        EXPECT_FALSE(desk.marker.read()) << c.what;
        EXPECT_EQ(desk.session->lastError().value_or(""), c.text(desk)) << c.what;
    }
}

TEST(Recording, OneAccessRequestThenTheStartEvenWhenRefused)
{
    RecordingDesk desk;
    SessionController& s = *desk.session;
    // Only an undetermined status leads to a question. The second request arrives while the first
    // is unanswered and must not ask again, so the list of asked kinds holds one entry.
    desk.authorization.statuses[CaptureKind::microphone] = CaptureAuthorizationStatus::notDetermined;
    s.requestStartRecording();
    s.requestStartRecording();
    EXPECT_TRUE(s.isStartingRecording());
    EXPECT_EQ(desk.authorization.asked, std::vector<CaptureKind> { CaptureKind::microphone });
    desk.authorization.answer(CaptureKind::microphone, false);
    ASSERT_TRUE(runUntil([&] { return !s.isStartingRecording(); }));
    EXPECT_TRUE(s.isRecording()) << "a refused microphone does not stop the recording";
    EXPECT_TRUE(s.lastError() && s.lastError()->starts_with("Audio unavailable: "))
        << s.lastError().value_or("");
    EXPECT_TRUE(desk.stop());
}

TEST(Recording, MicrophoneLostRestartsOnTheSameClock)
{
    // In the first pass the restart works and the backend's count goes from 1 to 2. In the second
    // it fails and the count stays at 1, yet the recording goes on without sound.
    for (const bool fails : { false, true }) {
        RecordingDesk desk;
        SessionController& s = *desk.session;
        s.startRecording();
        ASSERT_TRUE(s.isRecording());
        ASSERT_EQ(desk.backend->starts, 1);
        if (fails)
            desk.backend->startFailure = "the sound server went away";
        s.handleInputDeviceChange();
        EXPECT_TRUE(s.isRecording());
        EXPECT_EQ(s.lastError().value_or(""),
            fails ? "Microphone disconnected — Audio input failed to start: the sound server went away"
                  : "USB mic disconnected — using built-in mic");
        EXPECT_EQ(desk.backend->starts, fails ? 1 : 2);
        EXPECT_TRUE(desk.stop());
    }
}

TEST(Recording, SegmentsJoinTheirOwnLesson)
{
    RecordingDesk desk;
    SessionController& s = *desk.session;
    s.newProject();
    // Kept as a copy because the session's own bundle changes with the next new lesson, while
    // segments are addressed by this folder.
    const ProjectBundle first = *s.bundle();
    s.startRecording();
    ASSERT_TRUE(desk.stop());

    // A segment reported after the stop joins the lesson and is saved at once.
    s.addAudioSegment({ "audio/a-0001.caf", 10.07 }, first.url());
    ASSERT_TRUE(runUntil([&] { return jq(".audioSegments | length", first.projectURL()) == "1"; }));

    // One reported after another lesson opened goes into its own lesson, never the open one.
    s.newProject();
    const ProjectBundle second = *s.bundle();
    ASSERT_NE(second.url(), first.url());
    s.addAudioSegment({ "audio/a-0002.caf", 20.14 }, first.url());
    ASSERT_TRUE(runUntil([&] { return jq(".audioSegments | length", first.projectURL()) == "2"; }));
    EXPECT_EQ(jq(".audioSegments[1].startT", first.projectURL()), "20.14");
    // The open lesson is checked in memory first, then saved and read back, so that a stray
    // segment would show in either place.
    EXPECT_TRUE(s.project()->audioSegments.empty());
    ASSERT_TRUE(waitFor(s.saveProject()));
    EXPECT_EQ(jq(".audioSegments | length", second.projectURL()), "0");
}

TEST(Recording, ASecondCameraMovieNeverReplacesTheFirst)
{
    RecordingDesk desk(true);
    SessionController& s = *desk.session;
    s.newProject();
    const ProjectBundle bundle = *s.bundle();
    s.startRecording();
    ASSERT_EQ(s.project()->videoPath, "video/camera.mov");
    // Up to 5 s for the movie to pass 20000 bytes. Falling short is no failure here; after the
    // stop the file only has to be non-empty.
    runUntil([&] { return sizeOf(bundle.url() / "video/camera.mov") > 20000; }, 5000);
    ASSERT_TRUE(desk.stop());
    // The whole movie is held in memory so that the second recording can be shown to leave every
    // byte of it alone.
    const std::string movie = bytesOf(bundle.url() / "video/camera.mov");
    ASSERT_GT(movie.size(), 0u);

    desk.clock.advance(10);
    s.startRecording();
    ASSERT_TRUE(s.isRecording());
    EXPECT_EQ(s.project()->videoPath, "video/camera.mov");
    EXPECT_TRUE(s.lastError() && s.lastError()->find("video/camera-") != std::string::npos);
    // The condition never holds, so this just serves events for 300 ms while the second recording
    // runs.
    runUntil([&] { return false; }, 300);
    ASSERT_TRUE(desk.stop());
    EXPECT_EQ(bytesOf(bundle.url() / "video/camera.mov"), movie);
    EXPECT_EQ(jq(".videoPath", bundle.projectURL()), "video/camera.mov");
    std::vector<std::string> movies;
    for (const auto& e : fs::directory_iterator(bundle.url() / "video"))
        movies.push_back(e.path().filename().string());
    ASSERT_EQ(movies.size(), 2u);
    // A directory is listed in no fixed order, so the known name is taken out and whatever remains
    // must be the second movie.
    std::erase(movies, "camera.mov");
    ASSERT_EQ(movies.size(), 1u);
    // Only the prefix and the length count: 7 characters for "camera-", 8 for the varying part and
    // 4 for ".mov", 19 in all.
    EXPECT_TRUE(
        movies[0].starts_with("camera-") && movies[0].size() == std::string("camera-12345678.mov").size())
        << movies[0];
}

TEST(Recording, CameraLostStopsAndSaysTheLessonWasSaved)
{
    RecordingDesk desk(true);
    SessionController& s = *desk.session;
    // With the camera denied the recording still starts, but it has no video path. That is why the
    // disconnection below must not stop it.
    desk.authorization.statuses[CaptureKind::camera] = CaptureAuthorizationStatus::denied;
    s.startRecording();
    EXPECT_EQ(s.lastError().value_or(""), "Camera access is required to record video.");
    EXPECT_FALSE(s.project()->videoPath);
    s.handleCameraDisconnected();
    EXPECT_TRUE(s.isRecording()) << "without a camera movie a lost camera changes nothing";
    ASSERT_TRUE(desk.stop());

    desk.authorization.statuses[CaptureKind::camera] = CaptureAuthorizationStatus::authorized;
    s.startRecording();
    ASSERT_TRUE(s.isRecording());
    // The recording ends within this call, while the stop's saving goes on afterwards. The wait
    // for it therefore comes before the marker is checked.
    s.handleCameraDisconnected();
    EXPECT_FALSE(s.isRecording());
    ASSERT_TRUE(runUntil([&] { return !s.isStopping(); }));
    // The closing message may arrive a little after the stop has ended, so it gets a wait of its
    // own.
    runUntil([&] { return s.lastError() && s.lastError()->starts_with("Recording stopped"); }, 2000);
    EXPECT_EQ(s.lastError().value_or(""), "Recording stopped — camera disconnected. Your lesson was saved.");
    EXPECT_FALSE(desk.marker.read());
}

} // namespace glyphory::test
