// Picture and sound agree: a movie that flashes white and beeps at the same moment shows its
// first white frame when the beep is heard, within one frame (33 ms).

#include "preview/engine/MoviePlayer.h"
#include "preview/engine/PreviewClock.h"
#include "preview/engine/VirtualAudioOutput.h"
#include "tests/preview/PreviewWait.h"
#include "tests/preview/engine/EngineMedia.h"

#include <gtest/gtest.h>

namespace glyphory::preview {
namespace {

using test::TempDir;

TEST(SyncTest, theFirstWhiteFrameShowsWhenTheBeepIsHeard)
{
    TempDir dir;
    const auto movie = dir / "flash.mp4";
    const std::string flash = std::string("color=c=black:size=320x180:rate=30:d=3,")
        + "drawbox=x=0:y=0:w=320:h=180:color=white:t=fill:enable='between(t,1.5,1.7)'";
    const auto made = test::runProcess("ffmpeg",
        { "-v", "error", "-y", "-f", "lavfi", "-i", flash, "-f", "lavfi", "-i",
            "aevalsrc='if(between(t,1.5,1.7),0.5*sin(2*PI*1000*t),0)':s=48000:d=3", "-c:v", "libx264",
            "-pix_fmt", "yuv420p", "-c:a", "aac", movie.string() });
    ASSERT_EQ(made.exitCode, 0) << made.err;

    PlaybackMixer mixer;
    VirtualPreviewClock clock;
    VirtualAudioOutput output(mixer);
    MoviePlayer player(movie, mixer, clock);
    std::optional<bool> sought;
    player.seek(0.4, 0, 0, [&](bool f) { sought = f; });
    ASSERT_TRUE(test::waitUntil([&] { return sought.has_value(); }, 30));
    ASSERT_TRUE(*sought);
    output.startCapture(dir / "cap.wav");
    const std::int64_t start = mixer.position();
    player.play();
    std::optional<std::int64_t> white;
    // 5 ms at a time, publishing the frame for the time heard after each step.
    for (int i = 0; i < 400 && !white; ++i) {
        output.render(240);
        // The output runs faster than real time here: let the picture's decoder catch up.
        test::waitUntil(
            [&] {
                player.updateFrame();
                return player.latestFrameTime() > player.time() - 1.0 / 30;
            },
            5);
        const QImage frame = player.latestFrame();
        if (qGray(frame.pixel(frame.width() / 2, frame.height() / 2)) > 200)
            white = mixer.position() - start;
    }
    output.render(kMixerRate / 2);
    output.stopCapture();
    ASSERT_TRUE(white.has_value()) << player.time() << " " << player.latestFrameTime() << " "
                                   << qGray(player.latestFrame().pixel(160, 90));

    const test::Wav cap = test::readWav(dir / "cap.wav");
    std::optional<std::int64_t> beep;
    for (std::size_t i = 0; i < cap.frames() && !beep; ++i)
        if (std::abs(cap.samples[i * 2]) > 0.1f)
            beep = std::int64_t(i);
    ASSERT_TRUE(beep.has_value());
    EXPECT_NEAR(double(*white - *beep) / kMixerRate, 0, 0.033)
        << "white at " << *white << ", beep at " << *beep;
    EXPECT_NEAR(double(*beep) / kMixerRate, 1.1, 0.033);
}

} // namespace
} // namespace glyphory::preview
