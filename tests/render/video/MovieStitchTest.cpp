/*
 * Joins and trims real movies on disk and judges the results with ffprobe and ffmpeg. Each test
 * writes its inputs into its own temporary folder, runs stitchMovies or trimMovie, and then reads
 * back frame counts, stream lengths, packet times or sound levels. The failure tests compare the
 * target's bytes with what was there before and look for leftover temporary files. The expected
 * numbers follow from the recipes, where 30 frames at 30 fps make one second.
 */
#include "MovieTestSupport.h"

#include "render/video/MovieStitch.h"
#include "render/video/RenderError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>
#include <cstring>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using test::messageOf;
using test::MovieRecipe;
using test::TempDir;

class MovieStitchTest : public ::testing::Test {
protected:
    // The libav log level is global to the process, so it is set once for the suite; messages
    // below error level stay out of the test output.
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
    TempDir dir;

    fs::path movie(const std::string& name, MovieRecipe recipe)
    {
        fs::path path = dir / name;
        test::writeMovie(path, recipe);
        return path;
    }
};

// ffprobe writes the duration as a JSON string, hence the parse. The stream must not be null, and
// a missing field throws.
double durationOf(const nlohmann::json* stream)
{
    return std::stod(stream->at("duration").get<std::string>());
}

TEST_F(MovieStitchTest, JoinedMovieHasTheSummedDurationWithoutGaps)
{
    for (WriterKind kind : { WriterKind::h264, WriterKind::hevc }) {
        SCOPED_TRACE(int(kind));
        // One second per part, so two parts must give 60 frames and 2.0 s.
        const MovieRecipe recipe { .canvas = { 160, 120, 30, 1 }, .kind = kind, .frames = 30, .audio = true };
        const fs::path a = movie("a.mp4", recipe);
        const fs::path b = movie("b.mp4", recipe);
        const fs::path joined = dir / "joined.mp4";
        stitchMovies({ a, b }, joined);

        const auto probed = test::probe(joined);
        const auto* video = test::streamOf(probed, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->at("nb_read_frames"), "60");
        EXPECT_EQ(video->at("codec_tag_string"), kind == WriterKind::hevc ? "hvc1" : "avc1");
        EXPECT_NEAR(durationOf(video), 2.0, 1e-3);
        // The times come back sorted, so packet i belongs at i/30 s. A gap or overlap at the join
        // would move packet 30 away from 1.0 s and shift those after it.
        const auto times = test::videoPacketTimes(joined);
        ASSERT_EQ(times.size(), 60u);
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], double(i) / 30.0, 1e-3) << i;
        const auto* audio = test::streamOf(probed, "audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->at("sample_rate"), "48000");
        EXPECT_NEAR(durationOf(audio), 2.0, 0.03);
        // The tone runs on across the join.
        EXPECT_GT(test::audioLevel(joined, 0.95, 1.05), 0.1);
        EXPECT_TRUE(test::atomicWriteTemporaries(dir.path()).empty());
    }
}

// The parts last 1.0, 0.5 and 1.0 s, which makes 75 frames and 2.5 s, with the silent part between
// 1.0 and 1.5 s. If the missing audio were skipped instead of held open, the third part's tone
// would start at 1.0 s and break the silence check.
TEST_F(MovieStitchTest, PartWithoutAudioIsSilentAndLaterAudioKeepsItsPlace)
{
    const fs::path a = movie("a.mp4", { .canvas = { 160, 120, 30, 1 }, .frames = 30, .audio = true });
    const fs::path quiet
        = movie("quiet.mp4", { .canvas = { 160, 120, 30, 1 }, .frames = 15, .audio = false });
    const fs::path c = movie("c.mp4", { .canvas = { 160, 120, 30, 1 }, .frames = 30, .audio = true });
    const fs::path joined = dir / "joined.mp4";
    // An existing file at the destination has to be replaced, not refused.
    test::writeFile(joined, "an older joined movie");
    stitchMovies({ a, quiet, c }, joined);

    const auto probed = test::probe(joined);
    EXPECT_EQ(test::streamOf(probed, "video")->at("nb_read_frames"), "75");
    EXPECT_NEAR(durationOf(test::streamOf(probed, "audio")), 2.5, 0.03);
    // The three windows stay at least 50 ms away from the joins, so sound spreading slightly
    // across an edge does not decide the result.
    EXPECT_GT(test::audioLevel(joined, 0.1, 0.9), 0.1);
    EXPECT_LT(test::audioLevel(joined, 1.05, 1.45), 0.01); // the quiet part's half second
    EXPECT_GT(test::audioLevel(joined, 1.55, 2.4), 0.1);
}

TEST_F(MovieStitchTest, FailuresLeaveTheDestinationAsItWas)
{
    const fs::path good = movie("good.mp4", { .canvas = { 160, 120, 30, 1 }, .frames = 10 });
    const fs::path other = movie("other.mp4", { .canvas = { 320, 240, 30, 1 }, .frames = 10 });
    const fs::path soundOnly = dir / "sound.m4a";
    // A sine source alone gives a file that opens as a movie but has only an audio track.
    ASSERT_EQ(
        test::runProcess("ffmpeg", { "-v", "error", "-f", "lavfi", "-i", "sine=d=0.5", soundOnly.string() })
            .exitCode,
        0);
    const fs::path garbage = dir / "garbage.mp4";
    test::writeFile(garbage, "not a movie at all");
    const fs::path destination = dir / "joined.mp4";
    test::writeFile(destination, "the old movie");

    // Apart from the empty list, each case starts with a good part, so the failure comes from the
    // second one. The stitcher's own messages give the bare file name, while the open error
    // carries the full path.
    const struct {
        std::vector<fs::path> parts;
        std::string message;
    } cases[] = {
        { {}, "setup failed: stitch: no parts" },
        { { good, soundOnly }, "stitch: sound.m4a has no video track" },
        { { good, other },
            "stitch: cannot insert other.mp4: its video format differs from the first part's" },
        { { good, garbage },
            "Cannot open " + garbage.string() + ": Invalid data found when processing input." },
    };
    // The cases share one destination, which must still hold its old bytes after each failure.
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf([&] { stitchMovies(c.parts, destination); }), c.message);
        EXPECT_EQ(test::readFile(destination), "the old movie");
        EXPECT_TRUE(test::atomicWriteTemporaries(dir.path()).empty());
    }
}

TEST_F(MovieStitchTest, TrimKeepsExactlyTheFirstSeconds)
{
    const fs::path lesson
        = movie("lesson.mp4", { .canvas = { 160, 120, 30, 1 }, .frames = 60, .audio = true });
    // The trim works in place: 1.5 s at 30 fps keeps 45 of the 60 frames.
    trimMovie(lesson, 1.5);
    auto probed = test::probe(lesson);
    const auto* video = test::streamOf(probed, "video");
    EXPECT_EQ(video->at("nb_read_frames"), "45");
    EXPECT_NEAR(durationOf(video), 1.5, 1e-3);
    EXPECT_NEAR(durationOf(test::streamOf(probed, "audio")), 1.5, 0.03);
    EXPECT_TRUE(test::atomicWriteTemporaries(dir.path()).empty());

    // Longer than the movie: everything stays.
    trimMovie(lesson, 10);
    // Assigning to probed invalidates the video pointer taken from its old contents, so the stream
    // is looked up again.
    probed = test::probe(lesson);
    EXPECT_EQ(test::streamOf(probed, "video")->at("nb_read_frames"), "45");
}

TEST_F(MovieStitchTest, FailedTrimLeavesTheMovieUnchanged)
{
    const fs::path garbage = dir / "lesson.mp4";
    test::writeFile(garbage, "not a movie at all");
    EXPECT_THROW(trimMovie(garbage, 1.0), Error);
    EXPECT_EQ(test::readFile(garbage), "not a movie at all");

    const fs::path lesson = movie("real.mp4", { .canvas = { 160, 120, 30, 1 }, .frames = 10 });
    const std::string before = test::readFile(lesson);
    // NaN is listed because it compares false with everything, so a plain "not above zero" test
    // written as seconds <= 0 would let it through.
    for (double bad : { 0.0, -1.0, std::nan("") })
        EXPECT_EQ(messageOf([&] { trimMovie(lesson, bad); }),
            "trim failed: the length to keep must be a positive number of seconds");
    EXPECT_EQ(test::readFile(lesson), before);
    EXPECT_TRUE(test::atomicWriteTemporaries(dir.path()).empty());
}

} // namespace
} // namespace glyphory
