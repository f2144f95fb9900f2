// The engine on a real sound server: a PulseAudio daemon of the test's own with a stereo null
// sink as the default output. What the sink's monitor records is the movie's sound from the
// seek (found in the recording by cross-correlation), and the playhead moves in real time.

#include "preview/engine/MoviePlayer.h"
#include "preview/engine/PreviewClock.h"
#include "preview/engine/SinkAudioOutput.h"
#include "tests/preview/PreviewWait.h"
#include "tests/preview/engine/EngineMedia.h"
#include "tests/support/PulseServer.h"

#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

namespace glyphory::preview {
namespace {

using test::TempDir;

// Normalised correlation of `a` (mono) with `b` (mono) placed at `offset` in it.
double correlation(
    const std::vector<float>& a, const std::vector<float>& b, std::size_t offset, std::size_t step = 1)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < b.size(); i += step) {
        ab += double(a[offset + i]) * b[i];
        aa += double(a[offset + i]) * a[offset + i];
        bb += double(b[i]) * b[i];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

TEST(SoundServerTest, theSinkPlaysTheMovieFromTheSeekInRealTime)
{
    test::PulseServer pulse;
    if (!pulse.failure().empty())
        GTEST_SKIP() << "no PulseAudio here: " << pulse.failure();
    auto loaded = test::runProcess("pactl",
        { "load-module", "module-null-sink", "sink_name=preview", "rate=48000", "channels=2",
            "format=float32le" });
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    ASSERT_EQ(test::runProcess("pactl", { "set-default-sink", "preview" }).exitCode, 0);

    TempDir dir;
    const auto movie = dir / "movie.mp4";
    test::makeChirpMovie(movie, 14, 48000);
    const auto ref = dir / "ref.wav";
    ASSERT_EQ(test::runProcess("ffmpeg",
                  { "-v", "error", "-y", "-ss", "10", "-t", "2", "-i", movie.string(), "-ar", "48000", "-ac",
                      "2", "-c:a", "pcm_f32le", ref.string() })
                  .exitCode,
        0);

    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
        { QStringLiteral("-d"), QStringLiteral("preview.monitor"), QStringLiteral("--format=float32le"),
            QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
            QStringLiteral("--latency-msec=20") });
    ASSERT_TRUE(recorder.waitForStarted(5000));
    ASSERT_TRUE(test::waitUntil(
        [] {
            return !test::runProcess("pactl", { "list", "short", "source-outputs" }).out.empty();
        },
        10));

    PlaybackMixer mixer;
    SystemPreviewClock clock { Clock::system() };
    MoviePlayer player(movie, mixer, clock);
    std::optional<bool> sought;
    player.seek(10, 0, 0, [&](bool f) { sought = f; });
    ASSERT_TRUE(test::waitUntil([&] { return sought.has_value(); }, 30));
    ASSERT_TRUE(*sought);
    SinkAudioOutput output(mixer);
    ASSERT_TRUE(output.start()) << "the null sink could not be opened";
    EXPECT_GT(output.latencyFrames(), 0);
    player.play();
    // The playhead follows the sound: one second of it takes about a second of wall time.
    ASSERT_TRUE(test::waitUntil([&] { return player.time() > 10.2; }, 10));
    QElapsedTimer wall;
    wall.start();
    const double from = player.time();
    test::waitUntil([&] { return wall.elapsed() >= 1000; }, 5);
    const double moved = player.time() - from;
    const double elapsed = wall.elapsed() / 1000.0;
    EXPECT_NEAR(moved / elapsed, 1.0, 0.1) << moved << " s in " << elapsed << " s";
    test::waitUntil([&] { return player.time() >= 12; }, 5);
    player.pause();
    test::waitUntil([&] { return wall.elapsed() >= 1500; }, 5); // let the sink's buffer reach the monitor
    output.stop();
    recorder.terminate();
    ASSERT_TRUE(recorder.waitForFinished(5000));
    const QByteArray raw = recorder.readAllStandardOutput();
    std::vector<float> captured(std::size_t(raw.size()) / sizeof(float) / 2);
    for (std::size_t i = 0; i < captured.size(); ++i)
        captured[i] = reinterpret_cast<const float*>(raw.constData())[2 * i];

    // Half a second from the middle of the reference, found in the recording.
    const test::Wav reference = test::readWav(ref);
    std::vector<float> piece(24000);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = reference.samples[(24000 + i) * 2];
    ASSERT_GT(captured.size(), piece.size() + 48000);
    std::size_t best = 0;
    double bestScore = -1;
    for (std::size_t at = 0; at + piece.size() < captured.size(); at += 8) {
        const double c = correlation(captured, piece, at, 8);
        if (c > bestScore) {
            bestScore = c;
            best = at;
        }
    }
    for (std::size_t at = best > 8 ? best - 8 : 0; at <= best + 8 && at + piece.size() < captured.size();
         ++at)
        bestScore = std::max(bestScore, correlation(captured, piece, at));
    EXPECT_GT(bestScore, 0.95);
}

} // namespace
} // namespace glyphory::preview
