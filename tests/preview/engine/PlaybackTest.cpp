// The engine's players on the virtual output against the ffmpeg command: a seek then 2 s of
// play sound the same as `ffmpeg -ss 10 -t 2` (48 kHz and 44.1 kHz sources), a timeline clip
// plays at its place with its gain, and of 100 quick seeks only the last finishes.

#include "preview/engine/MoviePlayer.h"
#include "preview/engine/PreviewClock.h"
#include "preview/engine/TimelinePlayer.h"
#include "preview/engine/VirtualAudioOutput.h"
#include "tests/preview/PreviewWait.h"
#include "tests/preview/engine/EngineMedia.h"

#include <gtest/gtest.h>

#include <cmath>

namespace glyphory::preview {
namespace {

using test::TempDir;

// Decibels by which `ref` stands above the difference of the two files, after aligning them by
// at most `maxLag` frames; measured with sox.
double residualBelowSignal(const std::filesystem::path& cap, const std::filesystem::path& ref,
    const std::filesystem::path& work, int maxLag)
{
    const test::Wav c = test::readWav(cap);
    const test::Wav r = test::readWav(ref);
    EXPECT_EQ(c.rate, 48000);
    EXPECT_EQ(r.rate, 48000);
    EXPECT_EQ(c.channels, r.channels);
    // The lag is how many frames the capture runs behind the reference, negative when it runs
    // ahead, so it is added to the capture's start only.
    const int lag = test::bestLag(r, c, maxLag);
    const std::size_t margin = std::size_t(maxLag);
    // Leaving a margin at both ends keeps the shifted slice inside the capture. With 96000 frames
    // and a maxLag of 64, 95872 are compared, and the capture's slice starts between 0 and 128.
    // Both files must be longer than twice the margin, as the subtraction is unsigned.
    const std::size_t frames = std::min(c.frames(), r.frames()) - 2 * margin;
    test::writeWav(work / "capA.wav", test::slice(c, std::size_t(std::ptrdiff_t(margin) + lag), frames));
    test::writeWav(work / "refA.wav", test::slice(r, margin, frames));
    // Mixing with volumes 1 and -1 subtracts the reference from the capture. The explicit volumes
    // also stop sox from scaling the inputs down, as it does by default when mixing.
    const double residual = test::soxRms(
        { "-m", "-v", "1", (work / "capA.wav").string(), "-v", "-1", (work / "refA.wav").string() });
    const double signal = test::soxRms({ (work / "refA.wav").string() });
    // 60 dB means a residual of a thousandth of the signal, 40 dB a hundredth. The floor avoids a
    // division by zero when the files are identical.
    return 20 * std::log10(signal / std::max(residual, 1e-12));
}

// Seeks and turns the wait loop until the callback answers. False means either that the seek was
// given up or that no answer came in time.
bool waitFinished(PreviewPlayer& player, double t)
{
    std::optional<bool> answer;
    player.seek(t, 0, 0, [&](bool finished) { answer = finished; });
    test::waitUntil([&] { return answer.has_value(); }, 30);
    return answer.value_or(false);
}

// A source rate and the least distance in decibels accepted for it. A 44.1 kHz source has to be
// resampled to 48 kHz on both sides, so its bound is looser.
struct ReferenceCase {
    int rate;
    double minimumDb;
};

class MovieReferenceTest : public ::testing::TestWithParam<ReferenceCase> { };

TEST_P(MovieReferenceTest, seekAndPlayMatchTheFfmpegCommand)
{
    TempDir dir;
    const auto movie = dir / "movie.mp4";
    test::makeChirpMovie(movie, 14, GetParam().rate);
    const auto ref = dir / "ref.wav";
    // Before -i, -ss and -t apply to the input, so the reference holds the source's seconds 10 to
    // 12. Rate, channels and float samples are set to match the capture.
    const auto r = test::runProcess("ffmpeg",
        { "-v", "error", "-y", "-ss", "10", "-t", "2", "-i", movie.string(), "-ar", "48000", "-ac", "2",
            "-c:a", "pcm_f32le", ref.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;

    PlaybackMixer mixer;
    VirtualPreviewClock clock;
    VirtualAudioOutput output(mixer);
    MoviePlayer player(movie, mixer, clock);
    ASSERT_TRUE(waitFinished(player, 10));
    EXPECT_FALSE(player.latestFrame().isNull());
    EXPECT_NEAR(player.latestFrameTime(), 10, 1.0 / 30 + 1e-6);
    // The seek has finished and the capture is open before play, so the first captured frame
    // belongs to second 10. Nothing is heard until render pulls frames.
    output.startCapture(dir / "cap.wav");
    player.play();
    output.render(2 * kMixerRate);
    output.stopCapture();
    // The playhead follows the frames rendered, not wall time: 10 s plus two seconds' worth of
    // frames is exactly 12.
    EXPECT_DOUBLE_EQ(player.time(), 12);

    // The resampler's delay is a few dozen samples at most.
    EXPECT_GE(residualBelowSignal(dir / "cap.wav", ref, dir.path(), 64), GetParam().minimumDb);
}

INSTANTIATE_TEST_SUITE_P(Rates, MovieReferenceTest,
    ::testing::Values(ReferenceCase { 48000, 60 }, ReferenceCase { 44100, 40 }),
    [](const auto& info) { return "at" + std::to_string(info.param.rate); });

TEST(TimelinePlayerTest, aClipPlaysAtItsPlaceWithItsGain)
{
    TempDir dir;
    const auto movie = dir / "movie.mp4";
    test::makeChirpMovie(movie, 8, 48000);
    const auto ref = dir / "ref.wav";
    const auto r = test::runProcess("ffmpeg",
        { "-v", "error", "-y", "-ss", "3", "-t", "2", "-i", movie.string(), "-ar", "48000", "-ac", "2", "-af",
            "volume=0.5", "-c:a", "pcm_f32le", ref.string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;

    media::AudioTimeline timeline;
    timeline.duration = 4;
    // The clip sounds from second 1 of the timeline and takes 2 s of the movie from its second 3,
    // the same span as the reference.
    media::AudioClip clip { movie, 1, 3, 2, 1 };
    clip.gain = 0.5f;
    timeline.tracks.push_back({ { clip } });
    PlaybackMixer mixer;
    VirtualPreviewClock clock;
    VirtualAudioOutput output(mixer);
    TimelinePlayer player(mixer, clock, timeline);
    ASSERT_TRUE(waitFinished(player, 0.5));
    output.startCapture(dir / "cap.wav");
    player.play();
    // From the seek at 0.5, three seconds cover 0.5 to 3.5: half a second of silence, the clip's
    // two seconds, and half a second after it.
    output.render(3 * kMixerRate);
    output.stopCapture();

    const test::Wav cap = test::readWav(dir / "cap.wav");
    ASSERT_EQ(cap.frames(), std::size_t(3 * kMixerRate));
    // Half a second of silence before the clip.
    double before = 0;
    // Samples are interleaved stereo, hence the factor 2 on the frame count.
    for (std::size_t i = 0; i < std::size_t(kMixerRate / 2) * 2; ++i)
        before = std::max(before, double(std::abs(cap.samples[i])));
    EXPECT_EQ(before, 0);
    test::writeWav(dir / "clip.wav", test::slice(cap, kMixerRate / 2, 2 * kMixerRate));
    EXPECT_GE(residualBelowSignal(dir / "clip.wav", ref, dir.path(), 64), 60);
}

TEST(MoviePlayerTest, ofManyQuickSeeksOnlyTheLastFinishes)
{
    TempDir dir;
    const auto movie = dir / "movie.mp4";
    test::makeChirpMovie(movie, 6, 48000);
    PlaybackMixer mixer;
    VirtualPreviewClock clock;
    MoviePlayer player(movie, mixer, clock);
    std::vector<bool> answers;
    // Each seek starts decoding on the threads; the next one, before the loop turns, stops it.
    for (int i = 0; i < 100; ++i)
        player.seek(std::fmod(i * 0.37, 5.5), 0, 0, [&](bool finished) { answers.push_back(finished); });
    // Overtaken seeks must answer too, with false; a callback that was silently dropped would
    // leave the count below 100.
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 100; }, 30));
    EXPECT_EQ(std::count(answers.begin(), answers.end(), true), 1);
    EXPECT_TRUE(answers.back());
    // 99 * 0.37 is 36.63, which leaves 3.63 after six times 5.5. The player is never started, so
    // its time stays there.
    EXPECT_DOUBLE_EQ(player.time(), std::fmod(99 * 0.37, 5.5));
    EXPECT_NEAR(player.latestFrameTime(), std::fmod(99 * 0.37, 5.5), 1.0 / 30 + 1e-6);
}

TEST(MoviePlayerTest, aFileThatIsNoMovieIsRefused)
{
    TempDir dir;
    test::writeFile(dir / "not.mp4", "not a movie");
    PlaybackMixer mixer;
    VirtualPreviewClock clock;
    // The constructor itself opens the file, so the error comes before any seek.
    EXPECT_THROW(MoviePlayer(dir / "not.mp4", mixer, clock), ffmpeg::MediaError);
}

TEST(PreviewPlayCommandTest, capturesTheSoundFromTheSeek)
{
    TempDir dir;
    const auto movie = dir / "movie.mp4";
    test::makeChirpMovie(movie, 6, 48000);
    const auto played = test::runCtl({ "preview-play", movie.string(), "--seek", "3", "--play", "2",
        "--capture", (dir / "out.wav").string() });
    ASSERT_EQ(played.exitCode, 0) << played.err;
    EXPECT_EQ(played.out, "seek finished at 3.000\nplayed to 5.000\n");
    const test::Wav out = test::readWav(dir / "out.wav");
    EXPECT_EQ(out.rate, 48000);
    EXPECT_EQ(out.frames(), std::size_t(2 * kMixerRate));
    // With no sound server to reach, --device still plays, in real time, on the virtual output.
    const QByteArray server = qgetenv("PULSE_SERVER");
    // The child process inherits this variable, and the socket path it names does not exist.
    qputenv("PULSE_SERVER", ("unix:" + (dir / "no-server").string()).c_str());
    const auto silent = test::runCtl({ "preview-play", movie.string(), "--seek", "1", "--play", "1",
        "--device", "--capture", (dir / "tap.wav").string() });
    // Restored before the assertions, since a failing ASSERT leaves the test at once. A null array
    // means the variable was unset, which differs from set but empty.
    if (server.isNull())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", server);
    ASSERT_EQ(silent.exitCode, 0) << silent.err;
    EXPECT_NE(
        silent.err.find("No sound output: the preview plays silently on a virtual output"), std::string::npos)
        << silent.err;
    // Real-time play may stop slightly past 2 s, so only the first decimal is checked.
    EXPECT_NE(silent.out.find("played to 2.0"), std::string::npos) << silent.out;
    // The tolerance is 5 percent, 50 ms of sound either way.
    EXPECT_NEAR(double(test::readWav(dir / "tap.wav").frames()), kMixerRate, 0.05 * kMixerRate);
    const auto missing = test::runCtl({ "preview-play", (dir / "none.mp4").string(), "--play", "1" });
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Cannot open"), std::string::npos) << missing.err;
}

} // namespace
} // namespace glyphory::preview
