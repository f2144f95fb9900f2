// Pausing, resuming and cancelling the tablet's request over a real loopback link: glyphory-pad
// steers its own request through the same session while glyphoryctl host renders and sends.

#include "ExportRoad.h"

#include <QThread>

#include <cmath>
#include <csignal>
#include <regex>

namespace glyphory::test {
namespace {

namespace fs = std::filesystem;

// Long enough that a pause lands inside the render; 30 frames a second.
constexpr double kLessonSeconds = 3;
constexpr int kLessonFrames = 90;

// The video frames ffprobe decodes, and the video stream's duration.
std::pair<int, double> videoFrames(const fs::path& movie)
{
    const auto probe = runProcess("ffprobe",
        { "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
            "stream=nb_read_frames,duration", "-of", "default=noprint_wrappers=1", movie.string() });
    std::smatch m;
    const bool frames = std::regex_search(probe.out, m, std::regex(R"(nb_read_frames=(\d+))"));
    const int count = frames ? std::stoi(m[1].str()) : -1;
    const bool duration = std::regex_search(probe.out, m, std::regex(R"(duration=([0-9.]+))"));
    return { count, duration ? std::stod(m[1].str()) : -1 };
}

// The lowest PSNR of frame k of `a` against frame k of `b`, over all frames (dB; a repeated
// or missing frame where the picture moves falls far below the coding noise).
double lowestFramePsnr(const fs::path& a, const fs::path& b, const fs::path& stats)
{
    const auto r = runProcess("ffmpeg",
        { "-v", "error", "-i", a.string(), "-i", b.string(), "-lavfi",
            "[0:v][1:v]psnr=stats_file=" + stats.string(), "-f", "null", "-" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string text = readFile(stats);
    double lowest = INFINITY;
    int frames = 0;
    const std::regex line(R"(psnr_avg:(inf|[0-9.]+))");
    for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m, ++frames)
        if ((*m)[1].str() != "inf")
            lowest = std::min(lowest, std::stod((*m)[1].str()));
    return frames > 0 ? lowest : -1;
}

// The lines of the pad's output from the first holding `from` up to the first holding `to` after it.
std::string between(const std::string& out, const std::string& from, const std::string& to)
{
    const auto a = out.find(from);
    const auto b = a == std::string::npos ? a : out.find(to, a);
    return b == std::string::npos ? out : out.substr(a, b - a);
}

TEST(ExportControlEndToEnd, ARenderPausedAtThirtyPercentAndResumedIsOneWholeMovie)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    const Uuid id = road.uploadSampleLesson("Paused", kLessonSeconds);
    const std::string sid = id.toString();
    const fs::path received = road.dir / "paused.mp4";
    {
        SteeredExport pad(road, id, received);
        road.waitForRendering(id, 0.30);
        pad.steer("pause");
        road.waitForLog("Mac export paused id=" + sid);
        // Held: what was rendered is kept as the first part, and nothing renders on.
        const auto firstPartOnly = [&] {
            const auto files = road.lessonExportFiles(id);
            return files.size() == 1 && files.front().ends_with("/part-0.mp4");
        };
        EXPECT_TRUE(waitUntil(firstPartOnly, 60)) << ::testing::PrintToString(road.lessonExportFiles(id));
        pad.steer("resume");
        road.waitForLog("Mac export resumed id=" + sid);
        // The host writes its lines in the order it handles things: between the pause and the
        // resume the only rendering line is the resume's own (the row back in its stage), and
        // the movie was not finished.
        const std::string held
            = between(road.host.log(), "Mac export paused id=" + sid, "Mac export resumed id=" + sid);
        const std::string rendering = "activity id=ipad:" + sid + " stage=rendering";
        const auto first = held.find(rendering);
        EXPECT_TRUE(first == std::string::npos || held.find(rendering, first + 1) == std::string::npos)
            << held;
        EXPECT_EQ(held.find("Mac export done id=" + sid), std::string::npos) << held;
        ASSERT_EQ(pad.finish(), 0) << pad.out() << road.host.log();
        EXPECT_EQ(
            between(pad.out(), "progress stage=paused", "progress stage=resumed").find("stage=rendering"),
            std::string::npos)
            << "no progress reaches the tablet while paused\n"
            << pad.out();
    }
    road.waitForLog("Mac export delivered id=" + sid);
    ASSERT_EQ(road.savedVideos().size(), 1u) << road.host.log();
    const fs::path saved = road.savedVideos().front();
    EXPECT_EQ(readFile(received), readFile(saved));
    EXPECT_TRUE(playableMp4(received));
    const auto [frames, seconds] = videoFrames(received);
    EXPECT_EQ(frames, kLessonFrames);
    EXPECT_NEAR(seconds, kLessonSeconds, 0.5 / 30);
    EXPECT_EQ(road.count("Mac export done id=" + sid), 1);
    // The work folder goes once the job ended: only the render cache and its fingerprint stay.
    EXPECT_TRUE(waitUntil([&] { return road.lessonExportFiles(id).size() == 2; }, 30))
        << ::testing::PrintToString(road.lessonExportFiles(id));

    // The same request rendered without a pause, once the cache is gone: frame for frame the
    // same pictures, so no piece is missing, doubled or shifted at the seam.
    fs::remove_all(road.exports / sid);
    const fs::path whole = road.dir / "whole.mp4";
    {
        SteeredExport pad(road, id, whole);
        ASSERT_EQ(pad.finish(), 0) << pad.out() << road.host.log();
    }
    EXPECT_EQ(road.count("Mac export done id=" + sid), 2);
    EXPECT_EQ(videoFrames(whole).first, kLessonFrames);
    EXPECT_GT(lowestFramePsnr(received, whole, road.dir / "psnr.txt"), 35.0);
}

TEST(ExportControlEndToEnd, ACancelWhileRenderingOrSendingLeavesNoPartialFileAndTheNextRequestRuns)
{
    Road road;
    ASSERT_FALSE(road.host.port().empty());
    const Uuid id = road.uploadSampleLesson("Cancelled", kLessonSeconds);
    const std::string sid = id.toString();
    const fs::path inbox = road.dir / "received";
    fs::create_directories(inbox);
    const auto cancelled = [&](SteeredExport& pad) {
        EXPECT_EQ(pad.finish(), 4) << pad.out() << road.host.log();
        EXPECT_NE(pad.out().find("failed message=Cancelled on Mac."), std::string::npos) << pad.out();
        EXPECT_TRUE(fs::is_empty(inbox)) << "the pad keeps nothing of a cancelled video";
    };

    // While rendering: no video is saved, and the render's work goes.
    {
        SteeredExport pad(road, id, inbox / "rendering.mp4");
        road.waitForRendering(id, 0.10);
        pad.steer("cancel");
        cancelled(pad);
    }
    road.waitForLog("export status iPad export cancelled");
    EXPECT_TRUE(road.savedVideos().empty());
    EXPECT_TRUE(waitUntil([&] { return road.lessonExportFiles(id).empty(); }, 30))
        << ::testing::PrintToString(road.lessonExportFiles(id));
    {
        SteeredExport next(road, id, inbox / "next.mp4");
        ASSERT_EQ(next.finish(), 0) << next.out() << road.host.log();
    }
    ASSERT_EQ(road.savedVideos().size(), 1u);
    EXPECT_EQ(readFile(inbox / "next.mp4"), readFile(road.savedVideos().front()));
    fs::remove(inbox / "next.mp4");

    // While sending: the render cache is swapped for a long movie (its fingerprint still
    // matches), and the pad is stopped once the delivery began, so the cancel lands mid-stream.
    fs::path cache;
    for (const auto& file : road.lessonExportFiles(id))
        if (file.ends_with(".mp4"))
            cache = road.exports / sid / file;
    ASSERT_FALSE(cache.empty());
    const fs::path longMovie = road.dir / "long.mp4";
    ASSERT_EQ(runProcess("ffmpeg",
                  { "-v", "error", "-y", "-f", "lavfi", "-i",
                      "nullsrc=s=640x360:r=30:d=3,geq=lum='random(1)*255':cb=128:cr=128", "-c:v", "libx264",
                      "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", longMovie.string() })
                  .exitCode,
        0);
    fs::copy_file(longMovie, cache, fs::copy_options::overwrite_existing);
    const std::string sending = "export status Sending video to iPad…";
    const int deliveries = road.count(sending);
    const int delivered = road.count("Mac export delivered id=" + sid);
    {
        SteeredExport pad(road, id, inbox / "sending.mp4");
        road.waitForLog(sending, deliveries + 1);
        pad.signal(SIGSTOP);
        QThread::msleep(300);
        pad.write("cancel");
        pad.signal(SIGCONT);
        cancelled(pad);
    }
    road.waitForLog("export status iPad export cancelled", 2);
    EXPECT_EQ(road.count("Mac export delivered id=" + sid), delivered) << road.host.log();
    // What the exports folder holds is whole: the saved copy made before the delivery, and the cache.
    const std::string movie = readFile(longMovie);
    ASSERT_EQ(road.savedVideos().size(), 1u);
    EXPECT_EQ(readFile(road.savedVideos().front()), movie);
    EXPECT_EQ(readFile(cache), movie);
    EXPECT_TRUE(waitUntil([&] { return road.lessonExportFiles(id).size() == 2; }, 30))
        << ::testing::PrintToString(road.lessonExportFiles(id));

    {
        SteeredExport next(road, id, inbox / "next.mp4");
        ASSERT_EQ(next.finish(), 0) << next.out() << road.host.log();
    }
    EXPECT_EQ(readFile(inbox / "next.mp4"), movie);
}

} // namespace
} // namespace glyphory::test
