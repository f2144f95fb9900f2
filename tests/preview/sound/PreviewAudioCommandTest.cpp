// glyphoryctl preview-audio on a lesson of two takes made at different loudness: the raw
// narration and the processed capture both measure -16 LUFS with ffmpeg's ebur128 filter, the
// cache file is named by the SHA-256 of the printed key and holds AAC in MPEG-4, and a quiet
// take with a click keeps its raw peak at or under full scale.

#include "tests/preview/sound/SoundFixtures.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <regex>

namespace glyphory::preview {
namespace {

namespace fs = std::filesystem;
using namespace glyphory::test;

// Integrated loudness of `seconds` of `wav` from `from`, as ffmpeg's ebur128 filter gives it.
double ffmpegLoudness(const fs::path& wav, double from, double seconds)
{
    const auto r = runProcess("ffmpeg",
        { "-nostats", "-hide_banner", "-ss", std::to_string(from), "-t", std::to_string(seconds), "-i",
            wav.string(), "-af", "ebur128", "-f", "null", "-" });
    std::smatch m;
    const std::regex summary(R"(Integrated loudness:\s*\n\s*I:\s*(-?[0-9.]+) LUFS)");
    if (!std::regex_search(r.err, m, summary)) {
        ADD_FAILURE() << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        return 0;
    }
    return std::stod(m[1]);
}

// espeak-ng speech on two channels, its peaks softened so that at -16 LUFS it stays under full
// scale.
Sound softSpeech(const fs::path& work)
{
    Sound s = speech(work,
        "The narration of this lesson explains how the angles of a triangle add up to a straight line.");
    const float peak = peakOf(s);
    Sound stereo;
    stereo.rate = s.rate;
    stereo.channels = 2;
    for (const float v : s.samples) {
        const auto soft = float(std::tanh(2.5 * v / peak) / std::tanh(2.5));
        stereo.samples.insert(stereo.samples.end(), { soft, soft });
    }
    return stereo;
}

TEST(PreviewAudioCommand, RawAndProcessedSoundReachMinus16AndTheCacheIsNamedByItsKey)
{
    TempDir dir;
    const fs::path bundle
        = narratedLesson(dir.path(), 12, { { "audio/tone.wav", 0.5 }, { "audio/speech.wav", 5.5 } });
    // Stereo takes: a mono take plays on both channels, which a stereo meter reads 3 LU louder.
    writeSound(bundle / "audio/tone.wav", atLoudness(tone(4, 0.5, 440, 48000, 2), -26), true);
    const Sound spoken = atLoudness(softSpeech(dir / "work"), -20);
    ASSERT_LT(peakOf(spoken) * std::pow(10.0, 4 / 20.0), 0.98) << "the fixture's peaks must fit at -16 LUFS";
    ASSERT_LT(spoken.frames(), std::size_t(6 * 48000));
    writeSound(bundle / "audio/speech.wav", spoken, true);

    const auto r
        = runCtl({ "preview-audio", bundle.string(), "--keep-pen-taps", "--raw", (dir / "raw.wav").string(),
            "--processed", (dir / "processed.wav").string(), "--key-out", (dir / "key.txt").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // The raw capture starts at the first take: the tone at 0 s, the speech at 5 s.
    EXPECT_NEAR(ffmpegLoudness(dir / "raw.wav", 0, 4), -16, 0.5);
    EXPECT_NEAR(ffmpegLoudness(dir / "raw.wav", 5, 6), -16, 0.5);
    EXPECT_NEAR(ffmpegLoudness(dir / "processed.wav", 0, 30), -16, 0.5);

    const auto cacheLine = r.out.find("cache ");
    ASSERT_NE(cacheLine, std::string::npos) << r.out;
    const fs::path cacheFile = r.out.substr(cacheLine + 6, r.out.find('\n', cacheLine) - cacheLine - 6);
    const auto digest = runProcess("sha256sum", { (dir / "key.txt").string() });
    EXPECT_EQ(cacheFile.filename().string(), digest.out.substr(0, 64) + ".m4a");
    EXPECT_EQ(readFile(dir / "key.txt").rfind("preview-audio-v2:" + bundle.string() + ":false", 0), 0u);
    ASSERT_TRUE(fs::exists(cacheFile));
    const auto probe = runProcess("ffprobe",
        { "-v", "error", "-show_entries", "stream=codec_name:format=format_name", "-of", "default=nw=1",
            cacheFile.string() });
    EXPECT_NE(probe.out.find("codec_name=aac"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("format_name=mov,mp4,m4a"), std::string::npos) << probe.out;

    // Run again: the raw sound is now the cached processed sound.
    const auto again = runCtl(
        { "preview-audio", bundle.string(), "--keep-pen-taps", "--raw", (dir / "raw2.wav").string() });
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("Preview audio processed cache hit"), std::string::npos) << again.err;
}

TEST(PreviewAudioCommand, AQuietTakeWithAClickKeepsItsRawPeakAtFullScale)
{
    TempDir dir;
    const fs::path bundle = narratedLesson(dir.path(), 3, { { "audio/quiet.wav", 0 } });
    Sound take = atLoudness(tone(3, 0.5), -45);
    take.samples[24000] = 0.6f;
    writeSound(bundle / "audio/quiet.wav", take);
    const auto r = runCtl({ "preview-audio", bundle.string(), "--raw", (dir / "raw.wav").string() });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Sound raw = readSound(dir / "raw.wav");
    ASSERT_GT(raw.frames(), 0u);
    EXPECT_LE(peakOf(raw), 1.0f);
    EXPECT_GT(peakOf(raw), 0.99f); // raised as far as the click allows, no further
}

} // namespace
} // namespace glyphory::preview
