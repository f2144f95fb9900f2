// The raw narration's level: the gain that brings a file to -16 LUFS, checked against
// libebur128, its limits, its failures, and the peak cap that keeps a quiet take with a click
// from clipping.

#include "preview/sound/NarrationLoudness.h"
#include "tests/preview/sound/SoundFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace glyphory::preview {
namespace {

using namespace glyphory::test;

double db(double gain)
{
    return 20 * std::log10(gain);
}

TEST(NarrationLoudness, GainBringsTheFileToMinus16AsAnIndependentMeterSees)
{
    TempDir dir;
    struct Case {
        const char* name;
        Sound sound;
        double lufs;
        double keepSeconds; // a steady tone cut short keeps the loudness the whole one measured
    };
    const std::vector<Case> cases = {
        { "quiet tone", tone(3, 0.5), -26, 3 },
        { "loud tone", tone(3, 0.5, 1000), -10, 3 },
        { "stereo at 44.1 kHz", tone(2, 0.5, 440, 44100, 2), -20, 2 },
        { "shorter than one block", tone(3, 0.5), -30, 0.3 },
    };
    for (const Case& c : cases) {
        Sound at = atLoudness(c.sound, c.lufs);
        const double measured = loudnessOf(at);
        at.samples.resize(std::size_t(c.keepSeconds * at.rate) * std::size_t(at.channels));
        const auto file = dir / (std::string(c.name) + ".wav");
        writeSound(file, at);
        const float gain = NarrationLoudness::gain(file);
        EXPECT_NEAR(db(gain), -16 - measured, 0.1) << c.name;
    }
}

TEST(NarrationLoudness, BoostStopsAt30dBAndAtTheSamplePeak)
{
    // gainFor: the makeup gain, then no more than brings the peak to full scale.
    EXPECT_FLOAT_EQ(NarrationLoudness::gainFor(-16, 0.5f), 1.0f);
    EXPECT_NEAR(NarrationLoudness::gainFor(-10, 0.9f), std::pow(10.0, -6 / 20.0), 1e-6);
    EXPECT_NEAR(NarrationLoudness::gainFor(-60, 0.001f), std::pow(10.0, 30 / 20.0), 1e-4);
    EXPECT_NEAR(NarrationLoudness::gainFor(-46, 0.5f), 2.0, 1e-6); // +30 dB would clip: 1 / peak
    EXPECT_FLOAT_EQ(NarrationLoudness::gainFor(-INFINITY, 0.5f), 1.0f);
    EXPECT_FLOAT_EQ(NarrationLoudness::gainFor(-20, 0.0f), 1.0f);
    for (const float peak : { 0.3f, 0.7f, 0.123457f, 0.999f })
        EXPECT_LE(double(NarrationLoudness::gainFor(-50, peak)) * peak, 1.0) << peak;

    // A quiet take (-46 LUFS) with one click at half scale: +30 dB would put the click at +24 dBFS.
    TempDir dir;
    Sound take = atLoudness(tone(3, 0.5), -46);
    take.samples[48000] = 0.5f;
    writeSound(dir / "click.wav", take);
    const float gain = NarrationLoudness::gain(dir / "click.wav");
    EXPECT_LE(double(gain) * 0.5, 1.0);
    EXPECT_GT(double(gain) * 0.5, 0.99);

    Sound whisper = atLoudness(tone(3, 0.5), -50);
    writeSound(dir / "whisper.wav", whisper);
    EXPECT_NEAR(NarrationLoudness::gain(dir / "whisper.wav"), std::pow(10.0, 1.5), 0.01);
}

TEST(NarrationLoudness, EveryFailureGivesUnityGain)
{
    TempDir dir;
    writeSound(dir / "silent.wav", tone(2, 0));
    writeSound(dir / "below-gate.wav", atLoudness(tone(2, 0.5), -75));
    writeSound(dir / "three.wav", tone(1, 0.2, 440, 48000, 3));
    writeSound(dir / "empty.wav", Sound {});
    writeFile(dir / "noise.wav", "this is not a sound file");
    for (const char* name :
        { "silent.wav", "below-gate.wav", "three.wav", "empty.wav", "noise.wav", "missing.wav" })
        EXPECT_FLOAT_EQ(NarrationLoudness::gain(dir / name), 1.0f) << name;

    writeSound(dir / "quiet.wav", atLoudness(tone(2, 0.5), -30));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FLOAT_EQ(NarrationLoudness::gain(dir / "quiet.wav", stop.get_token()), 1.0f);
}

} // namespace
} // namespace glyphory::preview
