// The camera recorder with real pictures and a real encoder, in real time: these run alone, since
// a loaded machine rightly drops pictures the encoder cannot take.
#include "tests/studio/capture/CaptureFakes.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TestSupport.h"

#include "studio/capture/CameraRecorder.h"
#include "studio/capture/MovieOutput.h"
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

// ffprobe skips all but the key frames and prints one time in seconds per line. The exit code is
// not looked at: a probe that prints nothing gives an empty list, so check the size before
// indexing.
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

// Decodes the whole stream to count its pictures. Returns -1 unless codec and size match:
// "h264,1280,720,150" passes the prefix test and yields the 150 after the last comma.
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

// At "-v error" ffmpeg prints only errors, and stderr must be empty too because ffmpeg can get
// past damaged data and still exit with 0.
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
    // Timing starts once the file is there, so start-up does not eat into the five seconds.
    const double began = SessionClock::now();
    runEventsUntil([&] { return SessionClock::now() - began >= 5; }, 6);
    QFuture<void> stop = recorder.stopRecording();
    ASSERT_TRUE(runEventsUntil([&] { return stop.isFinished(); }, 15));
    runEventsUntil([] { return false; }, 0.05); // reports posted with the finish
    EXPECT_TRUE(errors.empty()) << errors.front();

    // Five seconds at 30 pictures a second make 150; the slack of 6 is a fifth of a second.
    EXPECT_NEAR(countFrames(movie), 150, 6);
    EXPECT_TRUE(decodesClean(movie));
    const auto keys = keyFrameTimes(movie);
    // Key frames are due at seconds 0 to 4; one more near second 5 may or may not have made it.
    ASSERT_GE(keys.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(keys[i], static_cast<double>(i), 0.04) << i;
    // Fragmented from the start: an empty header, then movie fragments.
    const std::string head = test::readFile(movie).substr(0, 4096);
    // The mvex box announces fragments; finding it this early shows the header was written ahead
    // of the media.
    EXPECT_NE(head.find("mvex"), std::string::npos);
    EXPECT_NE(test::readFile(movie).find("moof"), std::string::npos);
}

TEST(CameraMovie, AKilledRecordingPlaysUpToItsLastFragment)
{
    test::TempDir dir;
    const fs::path bundle = dir / "Lesson.glyphory";
    QProcess ctl;
    // A separate process, so that SIGKILL ends the recording with no chance to close the movie. It
    // is asked for 5 seconds and killed about 3 seconds in.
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
    // Two fragments of 30 pictures give 60, three seconds give 90, and 100 leaves room for timing.
    // A -1 from countFrames fails here too.
    EXPECT_GE(frames, 60);
    EXPECT_LE(frames, 100);
    EXPECT_TRUE(decodesClean(movie));
}

} // namespace
} // namespace glyphory
