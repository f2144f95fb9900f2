/*
 * Tests the normalising of narration as a whole and in its parts. The whole-chain tests write a
 * source file, run `normalize`, read the copy back and judge it with libebur128 and ffprobe. The
 * failure tests list folders before and after, since a refused or cancelled run must leave nothing
 * behind. Gain, meter and limiter are then checked alone, the limiter against a slow version
 * written out here. Last comes the command-line tool, with its exit codes and messages.
 */
#include "render/narration/NarrationNormalizer.h"
#include "render/narration/LookAheadLimiter.h"
#include "render/narration/LoudnessMeter.h"
#include "render/narration/NarrationDecoder.h"

#include "core/support/AtomicFile.h"
#include "tests/render/narration/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <numbers>
#include <random>

namespace glyphory {
namespace {

using test::TempDir;
using Failure = NarrationNormalizer::Failure;

// Directory order is unspecified, so the names are sorted before they are compared with fixed
// lists.
std::vector<std::string> folderNames(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct SpeechCase {
    const char* name;
    int rate;
    int channels;
    double volumeDb; // applied to the voice before mixing
    bool boostCapped; // too quiet to reach the target with 30 dB
};

class SpeechTest : public testing::TestWithParam<SpeechCase> { };

// The whole chain on narration-like input, checked by an independent meter.
TEST_P(SpeechTest, ReachesTargetLoudnessUnderTheCeilingWithTheSourceShape)
{
    const SpeechCase& c = GetParam();
    TempDir dir;
    const auto source = dir / "speech.wav";
    test::makeSpeech(source, c.rate, c.channels, c.volumeDb);
    // The `out` folder does not exist yet, so `normalize` has to create it.
    const auto out = dir / "out" / "speech.caf";

    NarrationNormalizer::normalize(source, out);

    const test::Audio in = test::readAudio(source);
    const test::Audio result = test::readAudio(out);
    EXPECT_EQ(result.rate, in.rate);
    EXPECT_EQ(result.channels, in.channels);
    // The limiter looks ahead, which delays its output. An equal count shows that the held frames
    // are neither lost at the end nor added as padding.
    EXPECT_EQ(result.frames(), in.frames());
    const test::Loudness loudness = test::measure(result);
    std::cout << c.name << ": " << loudness.integrated << " LUFS, sample peak " << loudness.samplePeakDb
              << " dBFS, true peak " << loudness.truePeakDb << " dBFS\n";
    if (c.boostCapped) {
        // Raised by 30 dB and no more; the limiter may only take a little away.
        const double before = test::measure(in).integrated;
        // The target is -16 LUFS and the boost stops at 30 dB, so a source below -46 cannot reach
        // it. This makes sure the case really is that quiet. A source at -50 may come out at
        // -19.95 at most and -21.5 at least.
        EXPECT_LT(before, -46.5);
        EXPECT_LE(loudness.integrated, before + 30.05);
        EXPECT_GE(loudness.integrated, before + 28.5);
    } else {
        EXPECT_NEAR(loudness.integrated, -16.0, 0.5);
    }
    // The ceiling holds for sample peaks. The true peak between samples is printed above but not
    // checked.
    EXPECT_LE(loudness.samplePeakDb, -1.5);
    // Only the finished file may remain, with no temporary file beside it.
    EXPECT_EQ(folderNames(dir / "out"), std::vector<std::string> { "speech.caf" });

    // The copy must be 16-bit PCM in a CAF container. For the stereo case the output reads
    // `pcm_s16le|48000|2`, then `caf` on its own line.
    const auto probe = test::runProcess("ffprobe",
        { "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels", "-show_entries",
            "format=format_name", "-of", "compact=p=0:nk=1", out.string() });
    EXPECT_EQ(
        probe.out, "pcm_s16le|" + std::to_string(c.rate) + "|" + std::to_string(c.channels) + "\ncaf\n");
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Narration, SpeechTest,
    testing::Values(SpeechCase { "quiet_stereo_48k", 48000, 2, -12, false },
        SpeechCase { "loud_mono_44k", 44100, 1, 0, false },
        SpeechCase { "very_quiet_mono_22k", 22050, 1, -22, false },
        SpeechCase { "too_quiet_mono_16k", 16000, 1, -34, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NarrationNormalizer, ClickComesOutAtItsOwnFrame)
{
    TempDir dir;
    const auto source = dir / "click.wav";
    // At 48 kHz the limiter looks 240 frames ahead, so a delay left uncorrected would move the
    // click by that much.
    constexpr std::int64_t click = 30011;
    test::writeWav(source, 48000, 2, 48000, [](std::int64_t i, int c) {
        if (i == click)
            return c == 0 ? 0.9f : -0.9f;
        return 0.05f * float(std::sin(2 * std::numbers::pi * 220.0 * double(i) / 48000.0));
    });
    NarrationNormalizer::normalize(source, dir / "out.caf");
    const test::Audio out = test::readAudio(dir / "out.caf");
    ASSERT_EQ(out.frames(), 48000);
    // Compares magnitudes, since the click is positive on the left and negative on the right.
    // Either channel may win: positions 60022 and 60023 both halve to frame 30011.
    const auto loudest = std::max_element(
        out.samples.begin(), out.samples.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    EXPECT_EQ((loudest - out.samples.begin()) / 2, click);
    EXPECT_LE(out.peak(), NarrationNormalizer::ceiling);
}

// Silence measures as minus infinity, for which `makeupGain` returns 1, so no boost is worked out
// from it.
TEST(NarrationNormalizer, SilenceIsCopiedUnchanged)
{
    TempDir dir;
    test::writeWav(dir / "silence.wav", 16000, 1, 12345, [](std::int64_t, int) { return 0.0f; });
    NarrationNormalizer::normalize(dir / "silence.wav", dir / "out.caf");
    const test::Audio out = test::readAudio(dir / "out.caf");
    EXPECT_EQ(out.frames(), 12345);
    EXPECT_EQ(out.peak(), 0.0f);
}

// `make` writes the faulty file to the path it is given, and `message` is the exact text the error
// must carry.
struct RefusalCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* message;
};

class RefusalTest : public testing::TestWithParam<RefusalCase> { };

// Files that cannot be normalised give their sentence and leave nothing behind.
TEST_P(RefusalTest, GivesItsSentenceAndWritesNothing)
{
    TempDir dir;
    // The source has no extension, so its format has to be recognised from its contents.
    const auto source = dir / "in" / "narration";
    std::filesystem::create_directories(source.parent_path());
    GetParam().make(source);
    // Listed after `make` has run, so any difference later comes from `normalize` alone.
    const auto before = folderNames(dir / "in");
    try {
        NarrationNormalizer::normalize(source, dir / "out" / "n.caf");
        FAIL() << "normalised";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    EXPECT_EQ(folderNames(dir / "in"), before);
    // Either outcome is accepted: the output folder was never made, or it was made and is empty.
    EXPECT_TRUE(!std::filesystem::exists(dir / "out") || folderNames(dir / "out").empty());
}

// Cuts bytes off the end and leaves the header alone, so the file still declares its full length.
void cutShort(const std::filesystem::path& file, std::uintmax_t keep)
{
    std::filesystem::resize_file(file, keep);
}

const char* const unsupported = "Narration must contain mono or stereo audio.";
const char* const truncated = "Narration ended before its declared duration.";

INSTANTIATE_TEST_SUITE_P(Narration, RefusalTest,
    testing::Values(RefusalCase { "no_frames",
                        [](const auto& p) { test::writeWav(p, 48000, 1, 0, [](auto, int) { return 0.f; }); },
                        unsupported },
        RefusalCase { "three_channels",
            [](const auto& p) { test::writeWav(p, 48000, 3, 4800, [](auto, int) { return 0.1f; }); },
            unsupported },
        RefusalCase { "truncated_wav",
            [](const auto& p) {
                // 48000 stereo frames of 16 bits take 192000 bytes. Keeping 100000 leaves roughly
                // half of the declared audio.
                test::writeWav(p, 48000, 2, 48000, [](auto i, int) { return (i % 100) / 200.0f; });
                cutShort(p, 100000);
            },
            truncated },
        RefusalCase { "truncated_caf",
            [](const auto& p) {
                // The CAF is made from a WAV by ffmpeg and then renamed to the extensionless path.
                // Both helper names are gone before the test lists the folder. Its samples take
                // 96000 bytes, so keeping 50000 again cuts deep into them.
                const auto wav = p.parent_path() / "full.wav";
                test::writeWav(wav, 48000, 1, 48000, [](auto i, int) { return (i % 100) / 200.0f; });
                const auto caf = p.parent_path() / "full.caf";
                ASSERT_EQ(
                    test::runProcess("ffmpeg",
                        { "-v", "error", "-i", wav.string(), "-f", "caf", "-c:a", "pcm_s16le", caf.string() })
                        .exitCode,
                    0);
                std::filesystem::remove(wav);
                std::filesystem::rename(caf, p);
                cutShort(p, 50000);
            },
            truncated }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NarrationNormalizer, MissingSourceAndTakenDestinationFailWithoutLeftovers)
{
    TempDir dir;
    EXPECT_THROW(NarrationNormalizer::normalize(dir / "missing.wav", dir / "out.caf"), ffmpeg::MediaError);
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string> {});

    test::writeWav(dir / "in.wav", 8000, 1, 800, [](auto, int) { return 0.2f; });
    // An existing destination must make the call fail and keep its content, so the text is read
    // back afterwards.
    test::writeFile(dir / "out.caf", "taken");
    EXPECT_THROW(NarrationNormalizer::normalize(dir / "in.wav", dir / "out.caf"), FileError);
    EXPECT_EQ(test::readFile(dir / "out.caf"), "taken");
    EXPECT_EQ(folderNames(dir.path()), (std::vector<std::string> { "in.wav", "out.caf" }));
}

TEST(NarrationNormalizer, CancellationStopsBeforeWriting)
{
    TempDir dir;
    test::writeWav(dir / "in.wav", 8000, 1, 800, [](auto, int) { return 0.2f; });
    // The stop is requested before the call, so the outcome does not depend on timing.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(NarrationNormalizer::normalize(dir / "in.wav", dir / "out.caf", stop.get_token()),
        NarrationNormalizer::Cancelled);
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string> { "in.wav" });
}

TEST(NarrationNormalizer, MakeupGainReachesTargetWithinTheBoostCap)
{
    struct Case {
        double loudness;
        double gainDb;
    };
    // The gain is -16 minus the loudness, held to 30 dB upwards: -30 needs 14, -46 needs exactly
    // 30, and -50 would need 34 but gets 30. Lowering has no such limit in these cases, as 0 gives
    // -16.
    for (const Case c :
        { Case { -50, 30 }, Case { -46, 30 }, Case { -30, 14 }, Case { -10, -6 }, Case { 0, -16 } }) {
        SCOPED_TRACE(c.loudness);
        EXPECT_NEAR(20 * std::log10(NarrationNormalizer::makeupGain(c.loudness)), c.gainDb, 1e-9);
    }
    // Without a finite loudness there is nothing to aim from, so the level stays as it is.
    EXPECT_EQ(NarrationNormalizer::makeupGain(-std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(NarrationNormalizer::makeupGain(std::numeric_limits<double>::quiet_NaN()), 1.0);
}

TEST(LoudnessMeter, BlockGridAndLookAheadFollowTheSampleRate)
{
    struct Case {
        double rate;
        std::size_t block, hop, lookAhead;
    };
    // Blocks last 400 ms, hops 100 ms and the look-ahead 5 ms, but they round differently. At
    // 11025 Hz the hop of 1102.5 rounds up to 1103, while at 44100 Hz the look-ahead of 220.5 is
    // cut to 220. At 100 Hz it would be 0, so it is raised to 1.
    for (const Case c : { Case { 44100, 17640, 4410, 220 }, Case { 48000, 19200, 4800, 240 },
             Case { 11025, 4410, 1103, 55 }, Case { 100, 40, 10, 1 } }) {
        SCOPED_TRACE(c.rate);
        const LoudnessMeter meter(1, c.rate);
        EXPECT_EQ(meter.blockFrames(), c.block);
        EXPECT_EQ(meter.hopFrames(), c.hop);
        EXPECT_EQ(LookAheadLimiter(1, c.rate, 1.0f, NarrationNormalizer::ceiling).lookAhead(), c.lookAhead);
    }
}

// A 1 kHz sine at half scale reads -9.03 LUFS; shorter than one block it is measured as one
// block of all its frames, longer it must agree with libebur128.
TEST(LoudnessMeter, AgreesWithTheIndependentMeter)
{
    TempDir dir;
    // At 48 kHz a block has 19200 frames, so the first length is half a block and the second is 10
    // s.
    for (const std::int64_t frames : { std::int64_t(9600), std::int64_t(480000) }) {
        SCOPED_TRACE(frames);
        const auto file = dir / ("sine-" + std::to_string(frames) + ".wav");
        test::writeWav(file, 48000, 2, frames, [](std::int64_t i, int) {
            return 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 48000.0));
        });
        NarrationDecoder decoder(file);
        const double ours = NarrationNormalizer::integratedLoudness(decoder);
        EXPECT_NEAR(ours, -9.03 + 3.01, 0.05); // two channels add 3 dB
        // libebur128 needs a full 400 ms block for a reading, so the short file is held to the
        // computed value alone.
        if (frames > 48000) {
            EXPECT_NEAR(ours, test::measure(test::readAudio(file)).integrated, 0.02);
        }
    }
    // 1e-5 of full scale is about a third of a 16-bit step, so the file holds only zeros and its
    // loudness is minus infinity.
    test::writeWav(dir / "quiet.wav", 48000, 1, 48000, [](auto, int) { return 1e-5f; });
    NarrationDecoder quiet(dir / "quiet.wav");
    EXPECT_EQ(NarrationNormalizer::integratedLoudness(quiet), -std::numeric_limits<double>::infinity());
}

} // namespace
} // namespace glyphory

namespace glyphory {
namespace {

TEST(GlyphoryctlNormalize, WritesTheCopyOrSaysWhyNot)
{
    TempDir dir;
    test::writeWav(dir / "in.wav", 22050, 2, 22050, [](std::int64_t i, int) { return (i % 50) / 400.0f; });
    const auto ok
        = test::runCtl({ "normalize", (dir / "in.wav").string(), "-o", (dir / "out.caf").string() });
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_EQ(test::readAudio(dir / "out.caf").frames(), 22050);

    // Repeats the same command. The destination now exists, so this run must fail with 1 and name
    // the file.
    const auto again
        = test::runCtl({ "normalize", (dir / "in.wav").string(), "-o", (dir / "out.caf").string() });
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.err.find("glyphoryctl: Cannot create " + (dir / "out.caf").string()), std::string::npos)
        << again.err;

    test::writeWav(dir / "three.wav", 8000, 3, 800, [](auto, int) { return 0.1f; });
    const auto refused
        = test::runCtl({ "normalize", (dir / "three.wav").string(), "-o", (dir / "3.caf").string() });
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(
        refused.err.find("glyphoryctl: Narration must contain mono or stereo audio.\n"), std::string::npos);

    // Leaving out `-o` is a mistake in the command itself and exits with 2, apart from the 1 of a
    // failed run.
    EXPECT_EQ(test::runCtl({ "normalize", (dir / "in.wav").string() }).exitCode, 2);
}

} // namespace
} // namespace glyphory

namespace glyphory {
namespace {

// The limiter's rule written the plain way: for output frame o, the loudest gained sample of
// frames o … o + A sets the target; the gain falls to it at once and recovers exponentially.
std::vector<float> limitPlainly(const std::vector<std::vector<float>>& planes, double rate, float gain)
{
    const std::size_t channels = planes.size();
    const std::size_t frames = planes[0].size();
    // 5 ms in whole frames, at least one: 40 at 8000 Hz and 220 at 44100 Hz.
    const auto lookAhead = static_cast<std::size_t>(std::max(1.0, std::trunc(0.005 * rate)));
    // The share of the gap to full gain that remains after one frame, for a time constant of 50
    // ms. At 8000 Hz it is about 0.9975, so a gain of 0.5 recovers to about 0.50125 on the next
    // frame.
    const float release = static_cast<float>(std::exp(-1.0 / (0.05 * rate)));
    const float rest = 1.0f - release;
    // Frames past the end count as silence, so the last outputs still have a full window to look
    // at.
    const auto gained = [&](std::size_t f, std::size_t c) { return f < frames ? planes[c][f] * gain : 0.0f; };
    std::vector<float> out;
    float current = 1.0f;
    for (std::size_t o = 0; o < frames; ++o) {
        float loudest = 0.0f;
        for (std::size_t f = o; f <= o + lookAhead; ++f)
            for (std::size_t c = 0; c < channels; ++c)
                loudest = std::max(loudest, std::fabs(gained(f, c)));
        // The check for a tiny peak avoids dividing by zero in silence, where the gain may return
        // to 1.
        const float target = loudest > std::numeric_limits<float>::min()
            ? std::min(1.0f, NarrationNormalizer::ceiling / loudest)
            : 1.0f;
        // Recovery comes first and the target caps it, so the gain can drop in a single frame but
        // rises only gradually.
        current = std::min(current * release + rest, target);
        for (std::size_t c = 0; c < channels; ++c)
            out.push_back(std::clamp(
                gained(o, c) * current, -NarrationNormalizer::ceiling, NarrationNormalizer::ceiling));
    }
    return out;
}

TEST(LookAheadLimiter, MatchesThePlainRuleWhateverTheBlockSizes)
{
    // A fixed seed repeats the same signal and block sizes on each run. Blocks of 1 to 700 frames
    // fall both below and above the look-ahead at either rate.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::uniform_int_distribution<int> chunk(1, 700);
    for (const double rate : { 8000.0, 44100.0 }) {
        SCOPED_TRACE(rate);
        std::vector<std::vector<float>> planes(2, std::vector<float>(6000));
        for (std::size_t f = 0; f < 6000; ++f)
            for (auto& plane : planes)
                // Speech-like swells with sharp bursts that the limiter has to catch.
                plane[f]
                    = noise(random) * float(1 + std::sin(double(f) / 300)) * ((f % 997) < 5 ? 4.0f : 1.0f);

        LookAheadLimiter limiter(2, rate, 3.0f, NarrationNormalizer::ceiling);
        // Leaves spare room of one look-ahead beyond the 6000 frames expected.
        std::vector<float> out(6000 * 2 + limiter.lookAhead() * 2);
        std::size_t written = 0;
        for (std::size_t at = 0; at < 6000;) {
            const std::size_t n = std::min<std::size_t>(std::size_t(chunk(random)), 6000 - at);
            const float* block[2] = { planes[0].data() + at, planes[1].data() + at };
            // `process` returns how many frames it wrote, which may differ from the number given
            // because it holds some back. The output position must follow that count and not `at`.
            written += limiter.process(block, n, out.data() + written * 2);
            at += n;
        }
        // Brings out the frames still held back; only then does the total reach 6000.
        written += limiter.flush(out.data() + written * 2);
        ASSERT_EQ(written, 6000u);
        // Drops the spare room, since the comparison covers the size as well. The floats must
        // match exactly, so both versions have to do their arithmetic in the same precision and
        // order.
        out.resize(written * 2);
        EXPECT_EQ(out, limitPlainly(planes, rate, 3.0f));
    }
}

} // namespace
} // namespace glyphory
