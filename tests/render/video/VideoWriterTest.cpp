/*
 * Writes short movies through VideoWriter and checks them from outside, by probing streams,
 * decoding pixels and listing the files left in the folder. A writer joins up to two passes, a
 * composite and an ink one, each made by WriterHalf::make and picked by a bool that is true for
 * ink. The usual course is to make the halves, start each pass, take pixel buffers, draw, append
 * them with rising frame numbers, then finish or cancel. The later tests break that course on
 * purpose and check which error comes out and that the destination is either the finished new
 * movie or what stood there before.
 */
#include "MovieTestSupport.h"

#include "render/video/RenderError.h"
#include "render/video/VideoWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cmath>

namespace glyphory {
namespace {

namespace fs = std::filesystem;
using test::messageOf;
using test::MovieRecipe;
using test::TempDir;

// Every test gets its own temporary folder, so movies with the same name do not meet. The libav
// log level is global to the process, so setting it once for the suite is enough; it keeps the
// encoders' informational chatter out of the test output.
class VideoWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
    TempDir dir;
};

struct CompositeCase {
    WriterKind kind;
    const char* codec;
    const char* tag;
};

TEST_F(VideoWriterTest, CompositeMoviesCarryCodecTagSizeRateColourAndNarration)
{
    for (const CompositeCase& c : { CompositeCase { WriterKind::h264, "h264", "avc1" },
             CompositeCase { WriterKind::hevc, "hevc", "hvc1" } }) {
        SCOPED_TRACE(c.codec);
        const fs::path movie = dir / (std::string(c.codec) + ".mp4");
        // 60 frames at 30 per second make two seconds, the length the narration is checked against
        // below.
        test::writeMovie(movie,
            MovieRecipe { .canvas = { 320, 240, 30, 1 }, .kind = c.kind, .frames = 60, .audio = true });

        const auto probed = test::probe(movie);
        EXPECT_NE(probed.at("format").at("format_name").get<std::string>().find("mp4"), std::string::npos);
        const auto* video = test::streamOf(probed, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->at("codec_name"), c.codec);
        // The tag is checked apart from the codec name because players choose by it: the same HEVC
        // stream can be stored under hvc1 or hev1, and Apple's players expect hvc1.
        EXPECT_EQ(video->at("codec_tag_string"), c.tag);
        EXPECT_EQ(video->at("width"), 320);
        EXPECT_EQ(video->at("height"), 240);
        EXPECT_EQ(video->at("pix_fmt"), "yuv420p");
        EXPECT_EQ(video->at("r_frame_rate"), "30/1");
        EXPECT_EQ(video->at("avg_frame_rate"), "30/1");
        // The probe reports counts and rates as strings but width and height as numbers, hence the
        // quotes here and none above.
        EXPECT_EQ(video->at("nb_read_frames"), "60");
        EXPECT_EQ(video->at("color_space"), "bt709");
        EXPECT_EQ(video->at("color_primaries"), "bt709");
        EXPECT_EQ(video->at("color_transfer"), "bt709");
        // "tv" is the limited range, where 8-bit luma runs from 16 to 235. A wrong range tag would
        // make a player show washed-out or crushed blacks.
        EXPECT_EQ(video->at("color_range"), "tv");
        if (c.kind == WriterKind::h264) {
            EXPECT_EQ(video->at("profile"), "High");
        }

        // Frame n is presented at exactly n / 30 s.
        const auto times = test::videoPacketTimes(movie);
        // An assertion, not an expectation: the loop below would otherwise report on times that do
        // not belong to frames 0 to 59.
        ASSERT_EQ(times.size(), 60u);
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], double(i) / 30.0, 1e-4) << i;

        const auto* audio = test::streamOf(probed, "audio");
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->at("codec_name"), "aac");
        EXPECT_EQ(audio->at("sample_rate"), "48000");
        EXPECT_EQ(audio->at("channels"), 2);
        // The encoder treats 192 kbit/s as a target, and a clip this short leaves it little time
        // to settle, hence the 15 percent.
        EXPECT_NEAR(std::stod(audio->at("bit_rate").get<std::string>()), 192000, 192000 * 0.15);
        // AAC is stored in packets of 1024 samples, about 0.021 s at 48 kHz, so the length may
        // miss two seconds by about one packet.
        EXPECT_NEAR(std::stod(audio->at("duration").get<std::string>()), 2.0, 0.03);
        EXPECT_EQ(test::atomicWriteTemporaries(dir.path()).size(), 0u);
    }
}

TEST_F(VideoWriterTest, AverageBitRateFollowsScaleWithinTolerance)
{
    // 1280 × 960 points at scale 0.25: 320 × 240 pixels, so the rates are 1/16 of the scale-1 ones.
    for (const auto& [kind, expected] :
        { std::pair { WriterKind::h264, 750'000.0 }, std::pair { WriterKind::hevc, 375'000.0 } }) {
        SCOPED_TRACE(expected);
        const fs::path movie = dir / "rate.mp4";
        // Noise compresses badly, so the encoder has to spend its budget. A plain picture would
        // need far fewer bits and say nothing about the target. The target for H.264 is 12,000,000
        // × 0.25² = 750,000.
        test::writeMovie(movie,
            MovieRecipe { .canvas = { 1280, 960, 30, 0.25 }, .kind = kind, .frames = 90, .noise = true });
        const auto probed = test::probe(movie);
        const auto* video = test::streamOf(probed, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->at("width"), 320);
        const double rate = std::stod(video->at("bit_rate").get<std::string>());
        EXPECT_NEAR(rate, expected, expected * 0.25);
    }
}

TEST_F(VideoWriterTest, KeyFramesComeAtLeastEveryTwoSeconds)
{
    for (WriterKind kind : { WriterKind::h264, WriterKind::hevc }) {
        const fs::path movie = dir / "keys.mp4";
        // 10 fps: a key frame at least every 20 frames over 6 s.
        test::writeMovie(movie, MovieRecipe { .canvas = { 160, 120, 10, 1 }, .kind = kind, .frames = 60 });
        const auto keys = test::videoKeyFrameTimes(movie);
        // With gaps of at most two seconds, six seconds need key frames at about 0, 2 and 4 s at
        // the latest, which makes three.
        ASSERT_GE(keys.size(), 3u);
        EXPECT_NEAR(keys.front(), 0.0, 1e-6);
        for (size_t i = 1; i < keys.size(); ++i)
            EXPECT_LE(keys[i] - keys[i - 1], 2.0 + 1e-6);
        // The loop above compares neighbouring keys and would miss a long tail without any. The
        // last key at 4 s or later covers the stretch up to the end of the movie.
        EXPECT_GE(keys.back(), 4.0 - 1e-6);
    }
}

TEST_F(VideoWriterTest, InkMovieKeepsStraightAlphaInProRes4444)
{
    // Both kinds are expected to come out as the same ProRes 4444 stream; asking for HEVC with
    // alpha does not give an HEVC movie here.
    for (WriterKind kind : { WriterKind::proRes4444, WriterKind::hevcWithAlpha }) {
        const fs::path movie = dir / "layers-ink.mov";
        // Red at half coverage, drawn premultiplied: (64, 0, 0, 128).
        test::writeMovie(movie, MovieRecipe { .canvas = { 320, 240, 30, 1 }, .kind = kind, .frames = 12 });
        const auto probed = test::probe(movie);
        EXPECT_NE(probed.at("format").at("format_name").get<std::string>().find("mov"), std::string::npos);
        EXPECT_EQ(test::streamOf(probed, "audio"), nullptr);
        const auto* video = test::streamOf(probed, "video");
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->at("codec_name"), "prores");
        EXPECT_EQ(video->at("codec_tag_string"), "ap4h");
        EXPECT_NE(video->at("pix_fmt").get<std::string>().find("yuva444"), std::string::npos);
        EXPECT_EQ(video->at("nb_read_frames"), "12");
        EXPECT_EQ(video->at("color_space"), "bt709");

        const auto rgba = test::decodeFirstFrameRgba(movie, 320, 240);
        // The pixel at row 120, column 160, four bytes each: (120 × 320 + 160) × 4 = 154240. The
        // middle of the picture keeps clear of any effects at the edges.
        const size_t centre = (120 * 320 + 160) * 4;
        EXPECT_NEAR(rgba[centre + 3], 128, 2); // alpha survives
        EXPECT_NEAR(rgba[centre + 0], 128, 3); // colour is straight: 64 × 255 / 128
        EXPECT_NEAR(rgba[centre + 1], 0, 3);
        EXPECT_NEAR(rgba[centre + 2], 0, 3);
    }
}

TEST_F(VideoWriterTest, AnInkBufferAppendedAgainForAnUnchangedFrameKeepsItsColour)
{
    // An unchanged frame is written by appending the previous frame's buffer once more; its
    // colour must not be turned straight a second time.
    const fs::path movie = dir / "ink.mov";
    const WriterCanvas canvas { 16, 16, 30, 1 };
    // The first half is the composite pass and the second the ink pass. Either may be null, and
    // this writer has ink alone.
    VideoWriter writer(canvas, nullptr, WriterHalf::make(movie, canvas, WriterKind::proRes4444, false));
    writer.pass(true).start();
    auto buffer = writer.pixelBuffer(true);
    // Straight red is 64 × 255 / 128, about 128. Were the same buffer converted again, 128 would
    // become 255, so a repeated conversion is plain to see in frames 1 and 2.
    test::fillPremultiplied(*buffer, 64, 0, 0, 128);
    for (int f = 0; f < 3; ++f)
        writer.append(buffer, true, f);
    // Gives up the test's own reference, so that from here on the writer alone decides how long
    // the buffer lives.
    buffer.reset();
    writer.finish();

    // Decodes all the frames into one run of RGBA bytes. Frame f starts at f × 16 × 16 × 4, so
    // frame 2 starts at byte 2048.
    const auto raw = test::runProcess(
        "ffmpeg", { "-v", "error", "-i", movie.string(), "-f", "rawvideo", "-pix_fmt", "rgba", "-" });
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    ASSERT_EQ(raw.out.size(), size_t(3 * 16 * 16 * 4));
    for (int f = 0; f < 3; ++f) {
        const size_t centre = size_t(f) * 16 * 16 * 4 + (8 * 16 + 8) * 4;
        EXPECT_NEAR(uint8_t(raw.out[centre + 0]), 128, 3) << "frame " << f;
        EXPECT_NEAR(uint8_t(raw.out[centre + 3]), 128, 2) << "frame " << f;
    }
}

TEST_F(VideoWriterTest, CompositeColourSurvivesTheRoundTrip)
{
    // A BT.709 tag with a BT.601 conversion (or the reverse) shifts colours visibly.
    const fs::path movie = dir / "colour.mp4";
    const WriterCanvas canvas { 64, 64, 30, 1 };
    // Here the ink half is the null one, and the bool passed to the calls below is false for the
    // composite.
    VideoWriter writer(canvas, WriterHalf::make(movie, canvas, WriterKind::h264, false), nullptr);
    writer.pass(false).start();
    for (int f = 0; f < 3; ++f) {
        auto buffer = writer.pixelBuffer(false);
        // At alpha 255 premultiplied and straight colour are the same, so any shift found below
        // comes from the colour conversion or the encoder.
        test::fillPremultiplied(*buffer, 200, 60, 30, 255);
        writer.append(buffer, false, f);
    }
    writer.finish();
    const auto rgba = test::decodeFirstFrameRgba(movie, 64, 64);
    const size_t centre = (32 * 64 + 32) * 4;
    // The tolerance of 4 leaves room for 8-bit rounding and lossy compression; a mix-up of the two
    // colour matrices moves a strong colour like this one much further.
    EXPECT_NEAR(rgba[centre + 0], 200, 4);
    EXPECT_NEAR(rgba[centre + 1], 60, 4);
    EXPECT_NEAR(rgba[centre + 2], 30, 4);
}

TEST_F(VideoWriterTest, ABufferConvertedByItsProducerMakesTheSameMovie)
{
    // Producers convert their buffers for the encoder themselves; the movie must be the one the
    // encoder thread's own conversion makes: every frame new, a buffer appended again for an
    // unchanged frame, and pool buffers drawn anew while the encoder may hold an older
    // conversion of them.
    const WriterCanvas canvas { 64, 48, 30, 1 };
    // Writes the same 24 frames either way. The flag alone decides whether the producer converts
    // each new buffer or leaves that to the writer.
    const auto write = [&](const fs::path& movie, bool prepared) {
        VideoWriter writer(canvas, WriterHalf::make(movie, canvas, WriterKind::h264, false), nullptr);
        writer.pass(false).start();
        PixelBufferRef last;
        for (int f = 0; f < 24; ++f) {
            // Every third frame repeats the one before it: 0 and 1 are drawn, 2 appends the buffer
            // of 1 again, 3 and 4 are drawn, 5 repeats 4. That makes 16 drawings and 8 repeats.
            if (f % 3 != 2) {
                last = writer.pixelBuffer(false);
                test::drawTestFrame(*last, f, true);
                // Comes after the drawing and before the append, since the conversion has to see
                // the finished pixels. A repeated buffer is not prepared again, because its pixels
                // have not changed.
                if (prepared)
                    writer.prepare(*last, false);
            }
            writer.append(last, false, f);
        }
        last.reset();
        writer.finish();
    };
    write(dir / "prepared.mp4", true);
    write(dir / "plain.mp4", false);
    const auto decoded = [](const fs::path& movie) {
        const auto raw = test::runProcess(
            "ffmpeg", { "-v", "error", "-i", movie.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-" });
        EXPECT_EQ(raw.exitCode, 0) << raw.err;
        return raw.out;
    };
    // The decoded pictures are compared and not the files, so differences in the container would
    // not matter.
    const std::string prepared = decoded(dir / "prepared.mp4");
    // yuv420p takes one and a half bytes per pixel: 24 × 64 × 48 × 3 / 2 = 110592. Checking the
    // size first keeps two empty outputs from passing as equal.
    EXPECT_EQ(prepared.size(), size_t(24 * 64 * 48 * 3 / 2));
    // EXPECT_TRUE on the comparison, and not EXPECT_EQ, keeps a failure from printing both movies
    // as raw bytes.
    EXPECT_TRUE(prepared == decoded(dir / "plain.mp4"));
}

TEST_F(VideoWriterTest, TheHevcPassEncodesAtItsOwnPreset)
{
    // An option the encoder does not take is dropped without a word: read back what the
    // encoder says it used (its settings travel in the stream).
    if (!VideoWriter::supportsHEVC(64, 48, 30, 1))
        GTEST_SKIP() << "no HEVC encoder here";
    const fs::path movie = dir / "hevc.mp4";
    MovieRecipe recipe;
    recipe.canvas = { 64, 48, 30, 1 };
    recipe.kind = WriterKind::hevc;
    recipe.frames = 3;
    test::writeMovie(movie, recipe);
    // The encoder's settings are plain text inside the stream, so a search through the bytes of
    // the file finds them without a parser.
    const std::string bytes = test::readFile(movie);
    // The space at the end of the pattern keeps a longer number such as 150 from matching.
    EXPECT_NE(bytes.find("rc-lookahead=15 "), std::string::npos); // veryfast's look-ahead
}

TEST_F(VideoWriterTest, NarrationGapsAreSilentAndOverlapsDropped)
{
    const WriterCanvas canvas { 64, 48, 30, 1 };
    const fs::path movie = dir / "lesson.mp4";
    VideoWriter writer(canvas, WriterHalf::make(movie, canvas, WriterKind::h264, true), nullptr);
    // Narration belongs to the composite pass, and the input is there because the half was made
    // with its audio flag on.
    AudioInput* audio = writer.pass(false).audioInput();
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->isReadyForMoreMediaData()); // not started
    writer.pass(false).start();
    ASSERT_TRUE(audio->isReadyForMoreMediaData());

    // Appends the samples from "from" up to but not including "to". Positions count samples at 48
    // kHz from the start of the movie, so 12000 is 0.25 s.
    const auto piece = [&](int64_t from, int64_t to) {
        const auto samples = test::toneSamples(from, to - from);
        return audio->append(samples.data(), to - from, from);
    };
    EXPECT_TRUE(piece(0, 12000)); // 0 … 0.25 s
    EXPECT_TRUE(piece(24000, 48000)); // 0.5 … 1.0 s: the gap before it is silence
    // The answer is still true: a piece that is already covered is dropped without being an error,
    // so a caller need not stop.
    EXPECT_TRUE(piece(43200, 48000)); // 0.9 … 1.0 s again: nothing is added twice
    // False marks a piece that was refused, unlike the overlap above.
    EXPECT_FALSE(audio->append(nullptr, 0, -1));
    // 30 frames at 30 per second, so that picture and sound both last one second.
    for (int f = 0; f < 30; ++f) {
        auto buffer = writer.pixelBuffer(false);
        test::drawTestFrame(*buffer, f, false);
        writer.append(buffer, false, f);
    }
    // The input is closed before the writer finishes; from then on it is not ready and refuses
    // further pieces.
    audio->markAsFinished();
    EXPECT_FALSE(audio->isReadyForMoreMediaData());
    EXPECT_FALSE(piece(48000, 49000));
    writer.finish();

    const auto probed = test::probe(movie);
    // Had the overlap been added, its 4800 samples would have made the track 1.1 s long, well
    // outside the tolerance.
    EXPECT_NEAR(std::stod(test::streamOf(probed, "audio")->at("duration").get<std::string>()), 1.0, 0.03);
    // The measured stretches stay 0.02 to 0.03 s away from the changes at 0.25 and 0.5 s, because
    // AAC smears sound over the neighbouring packets.
    EXPECT_GT(test::audioLevel(movie, 0.02, 0.23), 0.1);
    EXPECT_LT(test::audioLevel(movie, 0.28, 0.47), 0.01);
    EXPECT_GT(test::audioLevel(movie, 0.52, 0.98), 0.1);
}

TEST_F(VideoWriterTest, DiagnosticsDescribeSettingsFirstBufferAndRejections)
{
    std::vector<std::string> lines;
    const WriterCanvas canvas { 320, 240, 30, 1 };
    // The half reports its settings while it is being made, before a writer exists. Both loggers
    // add to the same list, so the indexes below count the lines of half and writer together.
    auto composite = WriterHalf::make(dir / "lesson.mp4", canvas, WriterKind::h264, false,
        [&](const std::string& l) { lines.push_back(l); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Writer videoSettings: {codec=libx264", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("averageBitRate=12000000"), std::string::npos);
    EXPECT_NE(lines[0].find("maxKeyFrameInterval=60"), std::string::npos);

    VideoWriter writer(
        canvas, std::move(composite), nullptr, [&](const std::string& l) { lines.push_back(l); });
    writer.pass(false).start();
    for (int f = 0; f < 3; ++f) {
        auto buffer = writer.pixelBuffer(false);
        test::drawTestFrame(*buffer, f, false);
        writer.append(buffer, false, f);
    }
    // Three frames went in and one line came out: the buffer is described for the first frame and
    // not for those after it.
    ASSERT_EQ(lines.size(), 2u);
    // A row is 320 pixels × 4 bytes = 1280, so this buffer has no padding at the end of its rows.
    EXPECT_EQ(lines[1], "Writer first buffer: 320x240 format=1111970369 rowBytes=1280 IOSurface=false");

    // A frame that does not move time forward is refused.
    auto late = writer.pixelBuffer(false);
    // Frame 2 was the last one accepted, so frame 1 would step back in time. The refusal reaches
    // the caller as an error and the diagnostics as a line.
    EXPECT_EQ(messageOf([&] { writer.append(late, false, 1); }), "video append rejected at frame 1");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Writer rejected frame 1: nil");
}

TEST_F(VideoWriterTest, MissingPassesAndPoolsAreReported)
{
    const WriterCanvas canvas { 32, 32, 30, 1 };
    VideoWriter writer(
        canvas, WriterHalf::make(dir / "lesson.mp4", canvas, WriterKind::h264, false), nullptr);
    EXPECT_EQ(messageOf([&] { writer.pixelBuffer(true); }), "setup failed: ink pass not configured");
    // The missing pass is reported before the buffer is looked at, so the null buffer does not
    // matter here.
    EXPECT_EQ(messageOf([&] { writer.append(nullptr, true, 0); }), "setup failed: ink pass not configured");
    // This pass exists but was not started. In the other tests buffers are taken after start(),
    // which is the order a caller has to keep.
    EXPECT_EQ(messageOf([&] { writer.pixelBuffer(false); }),
        "pixel buffer: no pixel buffer pool for the composite pass");
    // A writer without any pass can be built; the complaint comes when a pass is asked for.
    VideoWriter inkless(canvas, nullptr, nullptr);
    EXPECT_EQ(messageOf([&] { inkless.pass(false); }), "setup failed: composite pass not configured");
}

TEST_F(VideoWriterTest, CancellationErrorWinsAndNothingIsLeftBehind)
{
    const WriterCanvas canvas { 64, 48, 30, 1 };
    const fs::path movie = dir / "lesson.mp4";
    const fs::path ink = dir / "layers" / "ink.mov";
    fs::create_directories(ink.parent_path());
    VideoWriter writer(canvas, WriterHalf::make(movie, canvas, WriterKind::h264, true),
        WriterHalf::make(ink, canvas, WriterKind::proRes4444, false));
    writer.pass(false).start();
    writer.pass(true).start();
    // Both passes have frames in hand when the cancellation comes, so there are two unfinished
    // movies to clear away.
    for (int f = 0; f < 4; ++f)
        for (bool isInk : { false, true }) {
            auto buffer = writer.pixelBuffer(isInk);
            test::drawTestFrame(*buffer, f, false);
            writer.append(buffer, isInk, f);
        }
    writer.cancel(std::make_exception_ptr(RenderError::failed("export stalled: no frame for 60 seconds")));
    // The first reason is kept. A later cancel must not hide what went wrong first.
    writer.cancel(std::make_exception_ptr(RenderError::failed("second reason")));
    // A buffer can still be had after the cancellation; the stored reason comes out at the append.
    auto buffer = writer.pixelBuffer(false);
    EXPECT_EQ(messageOf([&] { writer.append(buffer, false, 4); }), "export stalled: no frame for 60 seconds");
    EXPECT_EQ(messageOf([&] { writer.checkWriters(); }), "export stalled: no frame for 60 seconds");
    // finish() throws the reason too, so a caller that skipped the earlier checks cannot take a
    // cancelled movie for a finished one.
    EXPECT_EQ(messageOf([&] { writer.finish(); }), "export stalled: no frame for 60 seconds");
    EXPECT_FALSE(writer.pass(false).audioInput()->isReadyForMoreMediaData());
    EXPECT_FALSE(fs::exists(movie));
    EXPECT_FALSE(fs::exists(ink));
    // The ink movie goes to a folder of its own, so both folders are searched for temporaries.
    EXPECT_TRUE(test::atomicWriteTemporaries(dir.path()).empty());
    EXPECT_TRUE(test::atomicWriteTemporaries(ink.parent_path()).empty());
}

TEST_F(VideoWriterTest, CancelWithoutErrorStopsTheWriterWithItsOwnReason)
{
    const WriterCanvas canvas { 64, 48, 30, 1 };
    VideoWriter writer(
        canvas, WriterHalf::make(dir / "lesson.mp4", canvas, WriterKind::h264, false), nullptr);
    writer.pass(false).start();
    writer.cancel();
    auto buffer = writer.pixelBuffer(false);
    // Without a stored reason each call falls back on its own words, so append() and
    // checkWriters() give different texts for the same cancellation.
    EXPECT_EQ(messageOf([&] { writer.append(buffer, false, 0); }),
        "asset writer stopped while waiting for video input");
    EXPECT_EQ(messageOf([&] { writer.checkWriters(); }), "composite writer stopped while draining audio");
    EXPECT_FALSE(fs::exists(dir / "lesson.mp4"));
}

TEST_F(VideoWriterTest, FailedWritesLeaveNoPartialMovie)
{
    const WriterCanvas canvas { 64, 48, 30, 1 };
    {
        // The output folder is missing: the pass cannot start.
        auto half = WriterHalf::make(dir / "missing" / "lesson.mp4", canvas, WriterKind::h264, false);
        const std::string message = messageOf([&] { half->start(); });
        EXPECT_NE(message.find("Cannot create"), std::string::npos) << message;
        EXPECT_EQ(half->status(), WriterHalf::Status::failed);
    }
    {
        // The folder disappears while the movie is written (a drive unplugged, say).
        const fs::path folder = dir / "out";
        fs::create_directories(folder);
        test::writeFile(folder / "lesson.mp4", "an older movie");
        VideoWriter writer(
            canvas, WriterHalf::make(folder / "lesson.mp4", canvas, WriterKind::h264, false), nullptr);
        EXPECT_EQ(test::readFile(folder / "lesson.mp4"), "an older movie"); // kept until replaced
        writer.pass(false).start();
        for (int f = 0; f < 5; ++f) {
            auto buffer = writer.pixelBuffer(false);
            test::drawTestFrame(*buffer, f, false);
            writer.append(buffer, false, f);
        }
        // The frames are already accepted, so the loss shows up in finish(), which has to put the
        // movie in its place.
        fs::remove_all(folder);
        // messageOf gives this text when the call throws nothing. Any error will do here, since
        // its wording depends on which file operation fails first.
        EXPECT_NE(messageOf([&] { writer.finish(); }), "(nothing thrown)");
        EXPECT_EQ(writer.pass(false).status(), WriterHalf::Status::failed);
        EXPECT_FALSE(fs::exists(folder / "lesson.mp4"));
    }
}

// A re-render that is cancelled leaves the previous movie as it was, playable; one whose ink pass
// fails after the new composite took its place says so and keeps the older ink file.
TEST_F(VideoWriterTest, AFailedOrCancelledReRenderKeepsThePreviousMovie)
{
    const WriterCanvas canvas { 64, 48, 30, 1 };
    const fs::path movie = dir / "lesson.mp4";
    // Appends the frames and hands back the writer unfinished, so that each caller chooses between
    // finish() and cancel(). An empty ink path means there is no ink pass. The red value marks
    // which render a movie came from: 200 for the first, 20 for the later ones.
    auto render = [&](int frames, std::uint8_t red, const fs::path& ink) {
        auto writer
            = std::make_unique<VideoWriter>(canvas, WriterHalf::make(movie, canvas, WriterKind::h264, false),
                ink.empty() ? nullptr : WriterHalf::make(ink, canvas, WriterKind::proRes4444, false));
        writer->pass(false).start();
        if (!ink.empty())
            writer->pass(true).start();
        for (int f = 0; f < frames; ++f) {
            auto buffer = writer->pixelBuffer(false);
            test::fillPremultiplied(*buffer, red, 60, 30, 255);
            writer->append(buffer, false, f);
            if (!ink.empty()) {
                auto inkBuffer = writer->pixelBuffer(true);
                test::drawTestFrame(*inkBuffer, f, false);
                writer->append(inkBuffer, true, f);
            }
        }
        return writer;
    };
    render(3, 200, {})->finish();
    const std::string previous = test::readFile(movie);

    auto cancelled = render(2, 20, {});
    cancelled->cancel(std::make_exception_ptr(RenderError::failed("cancelled by the user")));
    EXPECT_EQ(messageOf([&] { cancelled->finish(); }), "cancelled by the user");
    // Destroys the writer before the file is read, so the check covers its destructor as well as
    // the cancellation.
    cancelled.reset();
    EXPECT_EQ(test::readFile(movie), previous);
    // The red byte at row 24, column 32. It is still near 200, so the old movie also decodes and
    // is not merely present.
    EXPECT_NEAR(test::decodeFirstFrameRgba(movie, 64, 48)[(24 * 64 + 32) * 4], 200, 4);

    // The ink destination cannot be replaced (a folder holding a file stands there).
    const fs::path ink = dir / "ink.mov";
    test::writeFile(ink / "older ink", "x");
    // Starting and appending go through although the ink destination is blocked; the trouble first
    // appears in finish().
    auto failing = render(2, 20, ink);
    const std::string message = messageOf([&] { failing->finish(); });
    EXPECT_NE(
        message.find("the new lesson movie was saved; the ink movie was not replaced"), std::string::npos)
        << message;
    failing.reset();
    // Red is now near 20: the new composite had already replaced the old one when the ink pass
    // failed, as the message says.
    EXPECT_NEAR(test::decodeFirstFrameRgba(movie, 64, 48)[(24 * 64 + 32) * 4], 20, 4);
    EXPECT_TRUE(fs::exists(ink / "older ink"));
    EXPECT_TRUE(test::atomicWriteTemporaries(dir.path()).empty());
}

TEST_F(VideoWriterTest, HevcProbeAnswersAndCleansUp)
{
    const fs::path temp = fs::temp_directory_path();
    // The system's temporary folder is shared with other programs and earlier runs, so the test
    // compares counts instead of expecting none. The second prefix, with the dot, catches hidden
    // files beside the probe's own.
    const auto before = test::filesStartingWith(temp, "glyphory-hevc-probe-").size()
        + test::filesStartingWith(temp, ".glyphory-hevc-probe-").size();
    EXPECT_TRUE(VideoWriter::supportsHEVC(320, 240, 30, 1));
    // A frame rate of 0 is outside the accepted range. The probe answers false instead of letting
    // an error out.
    EXPECT_FALSE(VideoWriter::supportsHEVC(320, 240, 0, 1));
    const auto after = test::filesStartingWith(temp, "glyphory-hevc-probe-").size()
        + test::filesStartingWith(temp, ".glyphory-hevc-probe-").size();
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace glyphory
