// Joining narration segments into one 48 kHz mono 16-bit WAVE file on the export time line.

#include "export/structured/NarrationJoiner.h"

#include "tests/export/structured/ExportFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sys/stat.h>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh lesson bundle with an audio folder, and a separate export folder.
// Keeping the two apart means that whatever leftovers() finds beside narration.wav was put there
// by the join, not by the test's own inputs.
class NarrationJoinerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bundle = dir / "L.glyphory";
        fs::create_directories(bundle / "audio");
        out = dir / "export" / "narration.wav";
        fs::create_directories(out.parent_path());
    }
    // Files left in the export folder besides narration.wav.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out.parent_path()))
            if (e.path().filename() != "narration.wav")
                names.push_back(e.path().filename().string());
        return names;
    }

    test::TempDir dir;
    fs::path bundle;
    fs::path out;
};

TEST_F(NarrationJoinerTest, SilenceOfTheExactLengthInTheRightFormat)
{
    // 2.5 s at 48000 frames per second is 120000 frames, the figure both ffprobe and the hand-read
    // samples must give.
    NarrationJoiner::join({}, bundle, out, 0, 2.5);
    EXPECT_EQ(
        test::probeAudio(out), "codec_name=pcm_s16le\nsample_rate=48000\nchannels=1\nduration_ts=120000\n");
    const auto samples = test::readWaveSamples(out);
    ASSERT_EQ(samples.size(), 120000u);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](auto s) { return s == 0; }));

    NarrationJoiner::join({}, bundle, out, 0, 0.0000104); // rounds to 0 frames: a header alone
    EXPECT_TRUE(test::readWaveSamples(out).empty());
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(NarrationJoinerTest, SegmentsAreCopiedInListOrderNotMixed)
{
    test::makeAudio(bundle / "audio/a.wav", "0.5", 1.0, 48000);
    test::makeAudio(bundle / "audio/b.wav", "-0.25", 0.2, 48000);
    // Segment starts are on the same clock as the join's start time. With a start of 10.0, a fills
    // frames 0 to 47999; b begins at 0.4 * 48000 = 19200 and lasts 0.2 * 48000 = 9600 frames, so
    // its last is 28799.
    const AudioSegment a { "audio/a.wav", 10.0 };
    const AudioSegment b { "audio/b.wav", 10.4 };

    NarrationJoiner::join({ a, b }, bundle, out, 10.0, 1.2);
    auto s = test::readWaveSamples(out);
    ASSERT_EQ(s.size(), 57600u);
    // Full scale is 32768, so 0.5 reads as 16384 and -0.25 as -8192. Mixing would give their sum,
    // 8192, where the two overlap.
    EXPECT_EQ(s[0], 16384);
    EXPECT_EQ(s[19199], 16384);
    EXPECT_EQ(s[19200], -8192); // b wins from its first frame …
    EXPECT_EQ(s[28799], -8192);
    EXPECT_EQ(s[28800], 16384); // … to its last, then a again
    EXPECT_EQ(s[47999], 16384);
    EXPECT_EQ(s[48000], 0); // after a: silence

    NarrationJoiner::join({ b, a }, bundle, out, 10.0, 1.2); // a listed last covers b whole
    s = test::readWaveSamples(out);
    EXPECT_EQ(s[19200], 16384);
    EXPECT_EQ(s[28000], 16384);

    // A segment starting before t0 loses its beginning; one running past the end is cut.
    NarrationJoiner::join({ a }, bundle, out, 10.5, 0.75);
    s = test::readWaveSamples(out);
    // Starting at 10.5 leaves the second half of a, 24000 frames, followed by silence up to 0.75 *
    // 48000 = 36000.
    ASSERT_EQ(s.size(), 36000u);
    EXPECT_EQ(s[23999], 16384);
    EXPECT_EQ(s[24000], 0);
    NarrationJoiner::join({ a }, bundle, out, 10.0, 0.5);
    EXPECT_EQ(test::readWaveSamples(out).size(), 24000u);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(NarrationJoinerTest, OtherRatesAndChannelsAreResampledToMono)
{
    test::makeAudio(bundle / "audio/slow.wav", "0.5", 1.0, 44100);
    test::makeAudio(bundle / "audio/stereo.m4a", "0.3*sin(2*PI*440*t)", 1.0, 44100, 2);
    // The starts 1.0 and 3.0 put the segments at frames 48000 and 144000, and 4.5 s makes 216000
    // frames in all.
    NarrationJoiner::join({ { "audio/slow.wav", 1.0 }, { "audio/stereo.m4a", 3.0 } }, bundle, out, 0, 4.5);
    const auto s = test::readWaveSamples(out);
    ASSERT_EQ(s.size(), 216000u);
    EXPECT_EQ(s[47999], 0);
    // The level is read 2400 frames after the start and 1000 before the end, away from the edges
    // where a resampling filter may ripple. If the 44100 source frames were copied without
    // conversion, the segment would end after 44100 frames and the second check would meet
    // silence.
    EXPECT_NEAR(s[48000 + 2400], 16384, 40); // heard from frame 48000 on, at its level
    EXPECT_NEAR(s[48000 + 47000], 16384, 40);
    EXPECT_EQ(s[48000 + 48200], 0); // 1 s of it, at 48 kHz
    double peak = 0;
    // Skips 0.1 s at either end of the AAC segment, since a lossy codec need not keep its edges
    // exact. A 0.3 sine peaks near 9830, well above the limit of about 6554.
    for (std::size_t i = 144000 + 4800; i < 144000 + 43200; ++i)
        peak = std::max(peak, std::abs(double(s[i])));
    EXPECT_GT(peak, 0.2 * 32768); // the AAC segment's sine is there
    EXPECT_LT(peak, 32767);
}

TEST_F(NarrationJoinerTest, SegmentsThatMustNotBeFollowedArePassedOver)
{
    // The outside file holds a loud constant, so following any path to it would show up as
    // non-zero samples.
    test::makeAudio(dir / "outside.wav", "0.5", 0.2, 48000);
    fs::create_symlink(dir / "outside.wav", bundle / "audio" / "link.wav");
    // The first three lead out of the bundle: by "..", by an absolute path and by a symlink that
    // itself lies inside. The last names a missing file, but starts so far past the 0.5 s output
    // that the join must not fail on it.
    const std::vector<AudioSegment> segments { { "../outside.wav", 0 }, { (dir / "outside.wav").string(), 0 },
        { "audio/link.wav", 0 }, { "", 0 }, { "audio/missing-but-far.wav", 1e300 } };
    NarrationJoiner::join(segments, bundle, out, 0, 0.5);
    const auto s = test::readWaveSamples(out);
    EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](auto v) { return v == 0; }));
    // With every segment passed over there is no end time, and the result is empty rather than an
    // error.
    EXPECT_FALSE(NarrationJoiner::endTime({ segments[0], segments[1], segments[2] }, bundle));
}

TEST_F(NarrationJoinerTest, StartAndEndTimes)
{
    // The earliest start wins wherever it stands in the list. No bundle is passed, so the files
    // need not exist.
    EXPECT_EQ(NarrationJoiner::startTime({ { "a", 3.0 }, { "b", 1.5 }, { "c", 2.0 } }), 1.5);
    EXPECT_FALSE(NarrationJoiner::startTime({}));
    test::makeAudio(bundle / "audio/long.wav", "0", 1.0, 48000);
    test::makeAudio(bundle / "audio/short.wav", "0", 0.25, 22050);
    // The long segment ends at 1.0 + 1.0 = 2.0 and the short one at 1.5 + 0.25 = 1.75, so the one
    // that starts last does not end last. Both list orders must agree.
    EXPECT_EQ(
        NarrationJoiner::endTime({ { "audio/long.wav", 1.0 }, { "audio/short.wav", 1.5 } }, bundle), 2.0);
    EXPECT_EQ(
        NarrationJoiner::endTime({ { "audio/short.wav", 1.5 }, { "audio/long.wav", 1.0 } }, bundle), 2.0);
    EXPECT_FALSE(NarrationJoiner::endTime({}, bundle));
    // A missing file inside the bundle is an error, unlike a path leading out of it, which is
    // skipped.
    EXPECT_ANY_THROW(NarrationJoiner::endTime({ { "audio/none.wav", 0 } }, bundle));
}

TEST_F(NarrationJoinerTest, FailuresLeaveThePreviousNarrationIntact)
{
    test::writeFile(out, "previous narration");
    test::makeAudio(bundle / "audio/a.wav", "0.5", 0.5, 48000);
    // A file whose header promises more than it holds fails while decoding, mid-join.
    std::string cut = test::readFile(bundle / "audio/a.wav");
    // Cutting the tail leaves the header intact, still announcing 0.5 s of sound.
    cut.resize(cut.size() / 2);
    test::writeFile(bundle / "audio/cut.wav", cut);
    ASSERT_EQ(::mkfifo((bundle / "audio/pipe.wav").c_str(), 0600), 0); // reading it would wait forever
    EXPECT_THROW(NarrationJoiner::endTime({ { "audio/pipe.wav", 0 } }, bundle), Error);

    struct Case {
        const char* name;
        std::vector<AudioSegment> segments;
        double duration;
        std::string message; // empty: any error
    };
    // For the 4 GiB case, 44740 s * 48000 frames * 2 bytes is 4295040000, just over the 4294967295
    // a 32-bit size can hold; 44739 s gives 4294944000 and fits. The truncated segment comes after
    // a good one, so the failure strikes once there is already something to write.
    const Case cases[] = {
        { "negative", {}, -1, "Invalid narration duration or output format" },
        { "not a number", {}, std::nan(""), "Invalid narration duration or output format" },
        { "infinite", {}, std::numeric_limits<double>::infinity(),
            "Invalid narration duration or output format" },
        { "beyond 4 GiB", {}, 44740, "Invalid narration duration or output format" },
        { "missing segment", { { "audio/a.wav", 0 }, { "audio/none.wav", 0.1 } }, 1, "" },
        { "missing segment, nothing to place", { { "audio/none.wav", 0 } }, 0, "" },
        { "truncated segment", { { "audio/a.wav", 0 }, { "audio/cut.wav", 0 } }, 1, "" },
        { "a FIFO instead of a file", { { "audio/pipe.wav", 0 } }, 1,
            "Cannot open " + (bundle / "audio/pipe.wav").string() + ": it is not a file." },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            NarrationJoiner::join(c.segments, bundle, out, 0, c.duration);
            ADD_FAILURE() << "expected a failure";
        } catch (const std::exception& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
        // Checked after each case, so a damaged or stray file is reported under the name of the
        // case that caused it.
        EXPECT_EQ(test::readFile(out), "previous narration");
        EXPECT_TRUE(leftovers().empty());
    }
    // The largest length a RIFF file holds is still accepted (checked, not written here).
    EXPECT_LT(44739.0 * 48000, double(NarrationJoiner::maxFrames));
}

} // namespace
} // namespace glyphory
