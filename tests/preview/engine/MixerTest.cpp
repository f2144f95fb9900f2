// The mixer's scheduling on a steady 0.5 level: a volume ramp lands on the mixer frames it was
// given and is linear between them, the tap sees the sound after the volume at the right mixer
// frames, playAt starts at its frame, and the end of the item ends the player with its time
// signal along the way.

#include "preview/engine/PreviewClock.h"
#include "preview/engine/TimelinePlayer.h"
#include "preview/engine/VirtualAudioOutput.h"
#include "tests/preview/PreviewWait.h"
#include "tests/preview/engine/EngineMedia.h"

#include <gtest/gtest.h>

namespace glyphory::preview {
namespace {

using test::TempDir;

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two seconds of stereo at 48000 Hz, longer than the one second timeline. Float samples
        // hold 0.5 exactly, with no rounding to hide in the tolerances.
        const auto r = test::runProcess("ffmpeg",
            { "-v", "error", "-y", "-f", "lavfi", "-i", "aevalsrc=0.5|0.5:s=48000:d=2", "-c:a", "pcm_f32le",
                m_level.string() });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        m_timeline.duration = 1;
        m_timeline.tracks.push_back({ { media::AudioClip { m_level, 0, 0, 1, 1 } } });
    }
    // Turns a seek's callback into a result: false if the seek reports failure or doesn't answer
    // within 30 seconds.
    bool seek(PreviewPlayer& player, double t)
    {
        std::optional<bool> done;
        player.seek(t, 0, 0, [&](bool f) { done = f; });
        test::waitUntil([&] { return done.has_value(); }, 30);
        return done.value_or(false);
    }
    // `play` has to render within the call, since the file is read back as soon as the capture
    // stops.
    test::Wav capture(const std::function<void()>& play)
    {
        m_output.startCapture(m_dir / "cap.wav");
        play();
        m_output.stopCapture();
        return test::readWav(m_dir / "cap.wav");
    }

    // The order of these members matters: `m_level` is built from `m_dir`, and `m_output` from
    // `m_mixer`.
    TempDir m_dir;
    std::filesystem::path m_level = m_dir / "level.wav";
    media::AudioTimeline m_timeline;
    PlaybackMixer m_mixer;
    VirtualPreviewClock m_clock;
    VirtualAudioOutput m_output { m_mixer };
};

TEST_F(MixerTest, ARampLandsOnItsFramesAndTheTapHearsItAfterTheVolume)
{
    TimelinePlayer player(m_mixer, m_clock, m_timeline);
    std::vector<float> tapped(48000 * 2);
    std::int64_t tapFrom = -1;
    std::int64_t tapCount = 0;
    player.setTap([&](float* samples, int frames, std::int64_t mixerFrame) {
        if (tapFrom < 0)
            tapFrom = mixerFrame;
        EXPECT_EQ(mixerFrame, tapFrom + tapCount); // contiguous, no frame twice
        std::copy(samples, samples + frames * 2, tapped.begin() + tapCount * 2);
        tapCount += frames;
    });
    ASSERT_TRUE(seek(player, 0));
    // Ramps are given in absolute mixer frames, so the position is read after the seek; captured
    // frame 0 is then mixer frame `start`.
    const std::int64_t start = m_mixer.position();
    player.rampVolume(0, start + 4800, 9600);
    const test::Wav cap = capture([&] {
        player.play();
        m_output.render(24000);
    });
    ASSERT_EQ(cap.frames(), 24000u);
    EXPECT_EQ(tapFrom, start);
    EXPECT_EQ(tapCount, 24000);
    struct Probe {
        std::size_t frame;
        float level;
    };
    // The ramp runs from frame 4800 to 14400. At 9600 it is half done, so 0.5 falls to 0.25; at
    // 12000 three quarters are done, leaving 0.125.
    for (const Probe p : { Probe { 0, 0.5f }, Probe { 4799, 0.5f }, Probe { 9600, 0.25f },
             Probe { 12000, 0.125f }, Probe { 14400, 0 }, Probe { 20000, 0 } }) {
        SCOPED_TRACE(p.frame);
        EXPECT_NEAR(cap.samples[p.frame * 2], p.level, 1e-4);
        EXPECT_NEAR(cap.samples[p.frame * 2 + 1], p.level, 1e-4);
        EXPECT_FLOAT_EQ(tapped[p.frame * 2], cap.samples[p.frame * 2]);
    }
}

// The first 1000 of the 4000 rendered frames are silent, so the player's time moves on by 3000
// frames only.
TEST_F(MixerTest, PlayAtStartsOnItsMixerFrame)
{
    TimelinePlayer player(m_mixer, m_clock, m_timeline);
    const test::Wav cap = capture([&] {
        player.playAt(0.25, m_mixer.position() + 1000);
        m_output.render(4000);
    });
    ASSERT_EQ(cap.frames(), 4000u);
    EXPECT_EQ(cap.samples[999 * 2], 0);
    EXPECT_NEAR(cap.samples[1000 * 2], 0.5, 1e-4);
    EXPECT_DOUBLE_EQ(player.time(), 0.25 + 3000.0 / kMixerRate);
}

TEST_F(MixerTest, TheEndOfTheItemEndsThePlayer)
{
    TimelinePlayer player(m_mixer, m_clock, m_timeline);
    std::vector<double> signals;
    int ended = 0;
    QObject::connect(&player, &PreviewPlayer::timeChanged, [&](double t) { signals.push_back(t); });
    QObject::connect(&player, &PreviewPlayer::ended, [&] { ++ended; });
    ASSERT_TRUE(seek(player, 0.6));
    player.play();
    // From 0.6 there are 0.4 s left, so the fifth step runs past the end; the time must still stop
    // at 1 and `ended` come once. Sound is rendered before the clock moves, so the first signal
    // already reads 0.7.
    for (int i = 0; i < 5; ++i) {
        m_output.render(kMixerRate / 10);
        m_clock.advance(0.1);
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(player.rate(), 0);
    EXPECT_DOUBLE_EQ(player.time(), 1);
    // Stops the test here if there were too few signals, as `front` needs at least one.
    ASSERT_GE(signals.size(), 3u);
    EXPECT_NEAR(signals.front(), 0.7, 1e-9);
    player.play(); // nothing left to play
    EXPECT_EQ(player.rate(), 0);
}

} // namespace
} // namespace glyphory::preview
