// Source video frames: the right frame for a time, reading on without seeking in playback
// order, rotation from the stream's display matrix, the poster, and failure without errors.

#include "render/media/VideoFrameSource.h"

#include "tests/render/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cstring>

namespace glyphory::media {
namespace {

using test::ffmpeg;

// Checks which picture VideoFrameSource gives for a time, and at what size and turn, on movies
// made by ffmpeg. CounterMovie builds one numbered test pattern for its whole suite and keeps
// every frame as ffmpeg decodes it, so matchingFrame can turn an answered picture back into a
// frame number. restarts() then tells whether the answer came from reading on or from a new
// reader. Separate tests cover large pictures, rotation, and which paths VideoFrameWorker accepts
// inside a bundle.
constexpr int kW = 160;
constexpr int kH = 120;
constexpr int kFrames = 30; // 3 s at 10 fps

// A test pattern with a frame counter, and every frame as ffmpeg itself decodes it (BGRA).
class CounterMovie : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one movie file and must
    // leave it in place.
    static void SetUpTestSuite()
    {
        dir = new test::TempDir();
        movie = dir->path() / "counter.mp4";
        // Keyframes are at most 12 frames apart, so a jump often lands before the wanted frame and
        // must decode on to it. B-frames make decoding order differ from display order. The size,
        // rate and length must agree with kW, kH and kFrames.
        ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=3", "-c:v", "libx264", "-preset",
            "ultrafast", "-g", "12", "-bf", "2", "-pix_fmt", "yuv420p", movie.string() });
        const auto raw = test::runProcess(
            "ffmpeg", { "-v", "error", "-i", movie.string(), "-f", "rawvideo", "-pix_fmt", "bgra", "-" });
        ASSERT_EQ(raw.exitCode, 0) << raw.err;
        // 160 × 120 × 4 × 30 is 2,304,000 bytes. Any other size would shift the frame offsets that
        // matchingFrame works out.
        ASSERT_EQ(raw.out.size(), std::size_t(kW) * kH * 4 * kFrames);
        reference = new std::string(raw.out);
    }
    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also holds when the set-up stopped before
        // the reference was stored.
        delete reference;
        delete dir;
    }

    // The reference frame the picture matches best (colour conversion may differ by a little).
    static int matchingFrame(const QImage& image)
    {
        EXPECT_EQ(image.size(), QSize(kW, kH));
        // The loops below read rows of exactly kW × 4 bytes, so a picture of another size must not
        // reach them.
        if (image.size() != QSize(kW, kH))
            return -1;
        int best = -1;
        // Above any possible sum: 76,800 bytes differing by 255 each give 19,584,000. The first
        // frame therefore always becomes the first candidate.
        double bestError = 1e300;
        for (int n = 0; n < kFrames; ++n) {
            const auto* ref
                = reinterpret_cast<const std::uint8_t*>(reference->data()) + std::size_t(n) * kW * kH * 4;
            double error = 0;
            for (int y = 0; y < kH; ++y) {
                // Taken row by row through Qt, since an image row may be padded. On a
                // little-endian machine its 32-bit pixels lie in memory as B, G, R, A, the order
                // of the reference.
                const std::uint8_t* row = image.constScanLine(y);
                for (int x = 0; x < kW * 4; ++x)
                    error += std::abs(int(row[x]) - int(ref[y * kW * 4 + x]));
            }
            if (error < bestError) {
                bestError = error;
                best = n;
            }
        }
        return best;
    }

    static inline test::TempDir* dir = nullptr;
    static inline std::filesystem::path movie;
    static inline std::string* reference = nullptr;
};

TEST_F(CounterMovie, AnswersTheFrameShowingAtATime)
{
    // The limit is far above 160, so frames keep their size and can be compared with the
    // reference.
    auto src = VideoFrameSource::open(movie, 4096);
    ASSERT_TRUE(src);
    EXPECT_DOUBLE_EQ(src->frameRate(), 10);
    EXPECT_NEAR(src->duration(), 3, 1e-6);
    EXPECT_EQ(src->degrees(), 0);
    // Frame n shows from n / 10 s until just before the next: 0.1999 is still frame 1, and 1.55 is
    // frame 15.
    struct Case {
        double t;
        int frame;
    };
    // Requests before the start give the first frame; at or after the end, the last one.
    const Case cases[] = { { -1, 0 }, { 0, 0 }, { 0.05, 0 }, { 0.1, 1 }, { 0.1999, 1 }, { 1.0, 10 },
        { 2.95, 29 }, { 3.0, 29 }, { 100, 29 }, { 1.55, 15 }, { 0.0, 0 } };
    // One source answers all the times in this order, so the steps from 100 back to 1.55 and then
    // to 0 test going backwards as well.
    for (const auto& c : cases) {
        const auto image = src->frame(c.t);
        ASSERT_TRUE(image) << c.t;
        EXPECT_EQ(image->format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(matchingFrame(*image), c.frame) << "at " << c.t;
    }
}

TEST_F(CounterMovie, PlaybackOrderReadsOnAndOnlyJumpsSeek)
{
    auto src = VideoFrameSource::open(movie, 4096);
    ASSERT_TRUE(src);
    for (int n = 0; n < kFrames; ++n) {
        const auto image = src->frame(n / 10.0);
        ASSERT_TRUE(image);
        EXPECT_EQ(matchingFrame(*image), n);
    }
    // The first reader counts as one, so 1 means that all 30 frames came from a single pass.
    EXPECT_EQ(src->restarts(), 1);

    // The same time twice decodes once and answers the same picture.
    auto again = VideoFrameSource::open(movie, 4096);
    const auto first = again->frame(1.0);
    const auto second = again->frame(1.0);
    ASSERT_TRUE(first && second);
    // Equal cache keys mean the same image data, not merely a second decode that looks alike.
    EXPECT_EQ(first->cacheKey(), second->cacheKey());

    // Back to the frame answered just before: remembered, no new reader.
    const auto later = again->frame(1.2);
    const auto back = again->frame(1.0);
    ASSERT_TRUE(later && back);
    EXPECT_EQ(back->cacheKey(), first->cacheKey());
    EXPECT_EQ(again->restarts(), 1);

    // Any other earlier time rebuilds the reader.
    EXPECT_EQ(matchingFrame(*again->frame(0.5)), 5);
    // 0.5 s is neither ahead of the reader nor the frame remembered from just before, so the count
    // goes from 1 to 2.
    EXPECT_EQ(again->restarts(), 2);

    // A jump of exactly 2 s reads forward; a longer one repositions.
    EXPECT_EQ(matchingFrame(*again->frame(2.5)), 25);
    // From 0.5 to 2.5 is exactly 2 s, still within reading on.
    EXPECT_EQ(again->restarts(), 2);
    EXPECT_EQ(matchingFrame(*again->frame(0.3)), 3);
    EXPECT_EQ(again->restarts(), 3);
    // From 0.3 to 2.301 is 2.001 s, just past the limit, so the reader is repositioned.
    EXPECT_EQ(matchingFrame(*again->frame(2.301)), 23);
    EXPECT_EQ(again->restarts(), 4);
}

TEST_F(CounterMovie, AFailedRestartIsRetriedOnTheNextRequest)
{
    auto src = VideoFrameSource::open(movie, 4096);
    ASSERT_TRUE(src);
    const auto away = dir->path() / "moved.mp4";
    // The source is already open, but no frame has been asked for yet. Moving the file away makes
    // the next start of its reader fail.
    std::filesystem::rename(movie, away);
    EXPECT_FALSE(src->frame(1.0));
    // The second failure shows that a failed start leaves the source usable and still answering
    // with no picture.
    EXPECT_FALSE(src->frame(1.1));
    // Put back before anything that could end the test early, because the other tests of the suite
    // read the same file.
    std::filesystem::rename(away, movie);
    const auto image = src->frame(1.2);
    ASSERT_TRUE(image);
    EXPECT_EQ(matchingFrame(*image), 12);
}

TEST_F(CounterMovie, PosterAndScaledSizes)
{
    const auto poster = VideoFrameSource::stillImage(movie, 80);
    ASSERT_TRUE(poster);
    EXPECT_EQ(poster->size(), QSize(80, 60));
    const auto tiny = VideoFrameSource::stillImage(movie, 0);
    ASSERT_TRUE(tiny);
    // A limit of 0 still gives a picture of one pixel.
    EXPECT_EQ(tiny->size(), QSize(1, 1));
    // The poster is not the very first picture: at 10 fps, 0.1 s is where frame 1 begins.
    EXPECT_EQ(matchingFrame(*VideoFrameSource::stillImage(movie, 4096)), 1); // 0.1 s

    EXPECT_FALSE(VideoFrameSource::stillImage(dir->path() / "none.mp4", 100));
    // The name ends in .mp4 but the content is text, so the refusal must come from reading the
    // file and not from its name.
    test::writeFile(dir->path() / "text.mp4", "not a movie at all");
    EXPECT_FALSE(VideoFrameSource::open(dir->path() / "text.mp4", 100));
    EXPECT_FALSE(VideoFrameSource::stillImage(dir->path() / "text.mp4", 100));
}

TEST(VideoFrameSource, FourKIsDecodedAtTheRequestedLongSide)
{
    test::TempDir dir;
    const auto movie = dir / "uhd.mp4";
    ffmpeg({ "-f", "lavfi", "-i", "color=c=gray:s=3840x2160:r=1:d=1", "-c:v", "libx264", "-preset",
        "ultrafast", movie.string() });
    // The limit holds for the longer side, so 3840 becomes 1080 and the height follows from the
    // same factor.
    auto src = VideoFrameSource::open(movie, 1080);
    ASSERT_TRUE(src);
    EXPECT_EQ(src->decodeSize(), QSize(1080, 608)); // 2160 × 0.28125 = 607.5 rounds up
    const auto image = src->frame(0);
    ASSERT_TRUE(image);
    // The picture must have the size decodeSize() announced before anything was decoded.
    EXPECT_EQ(image->size(), QSize(1080, 608));
}

TEST(VideoFrameSource, RotationMetadataTurnsFramesUpright)
{
    test::TempDir dir;
    // Left half red, right half blue.
    const auto plain = dir / "plain.mp4";
    // yuv444p keeps colour at full resolution, so the border between red and blue does not smear.
    // The sampled points lie well away from it in any case.
    ffmpeg({ "-f", "lavfi", "-i", "color=c=red:s=64x32:r=5:d=1", "-vf",
        "drawbox=x=32:y=0:w=32:h=32:color=blue:t=fill", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
        "yuv444p", plain.string() });
    // The muxer's "rotate" tag is the counter-clockwise turn of the display matrix; "270" writes
    // the matrix a tablet's portrait recording carries. Expectations follow how ffmpeg's own
    // player turns each file.
    struct Case {
        const char* rotate;
        int degrees; // clockwise
        QSize size;
        QPoint red;
        QPoint blue;
    };
    // The tag "90" is a quarter turn to the left, that is 270 degrees clockwise: the red left half
    // ends at the bottom, at (16, 56), and 64×32 becomes 32×64. A half turn swaps the colours but
    // keeps the size.
    const Case cases[] = {
        { "0", 0, { 64, 32 }, { 8, 16 }, { 56, 16 } },
        { "90", 270, { 32, 64 }, { 16, 56 }, { 16, 8 } },
        { "180", 180, { 64, 32 }, { 56, 16 }, { 8, 16 } },
        { "270", 90, { 32, 64 }, { 16, 8 }, { 16, 56 } },
    };
    for (const auto& c : cases) {
        const auto movie = dir / (std::string("turned") + c.rotate + ".mp4");
        // The streams are copied, not encoded again, so the four files differ only in the turn
        // they declare.
        ffmpeg({ "-i", plain.string(), "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + c.rotate,
            movie.string() });
        auto src = VideoFrameSource::open(movie, 4096);
        ASSERT_TRUE(src);
        EXPECT_EQ(src->degrees(), c.degrees) << c.rotate;
        const auto image = src->frame(0.5);
        ASSERT_TRUE(image);
        ASSERT_EQ(image->size(), c.size) << c.rotate;
        const QColor red = image->pixelColor(c.red);
        const QColor blue = image->pixelColor(c.blue);
        // Thresholds and not exact colours, since video encoding and colour conversion shift the
        // values a little.
        EXPECT_GT(red.red(), 200) << c.rotate;
        EXPECT_LT(red.blue(), 60) << c.rotate;
        EXPECT_GT(blue.blue(), 200) << c.rotate;
        EXPECT_LT(blue.red(), 60) << c.rotate;
        const auto poster = VideoFrameSource::stillImage(movie, 16);
        ASSERT_TRUE(poster);
        // A limit of 16 on the long side of 64 is a quarter, so an upright poster is 8×16. The
        // still picture must be turned just as the frames are.
        EXPECT_EQ(poster->size(), c.size / 4) << c.rotate;
    }
}

TEST(VideoFrameWorker, OpensOnlyFilesInsideTheBundle)
{
    test::TempDir dir;
    const auto bundle = dir / "lesson.glyphory";
    std::filesystem::create_directories(bundle / "media");
    ffmpeg({ "-f", "lavfi", "-i", "color=c=gray:s=32x16:r=5:d=1", "-c:v", "libx264", "-preset", "ultrafast",
        (bundle / "media" / "clip.mp4").string() });
    // Made the same way as the clip inside, so a refusal is down to where the file lies and not to
    // what it holds.
    ffmpeg({ "-f", "lavfi", "-i", "color=c=gray:s=32x16:r=5:d=1", "-c:v", "libx264", "-preset", "ultrafast",
        (dir / "outside.mp4").string() });
    std::filesystem::create_symlink(dir / "outside.mp4", bundle / "media" / "link.mp4");

    VideoFrameWorker worker;
    // The ids differ in their first byte, which is enough to make each one a separate source for
    // the worker.
    const auto id = [](int n) {
        Uuid u;
        u.bytes[0] = std::uint8_t(n);
        return u;
    };
    EXPECT_TRUE(worker.source(id(1), bundle, "media/clip.mp4", 4096));
    const std::string outside = (dir / "outside.mp4").string();
    // Two climb out with "..", one of them after entering media. The link has a harmless path but
    // points outside, so the check must follow links, and "~" must not be taken as the home
    // folder.
    const char* refused[]
        = { "../outside.mp4", "media/../../outside.mp4", "media/link.mp4", "~/outside.mp4" };
    // Each refused path gets an id of its own. The worker answers a known id with the reader it
    // already opened, whatever the path, as the last check shows, so reusing id 1 would hide a
    // refusal.
    int n = 2;
    for (const char* path : refused)
        EXPECT_FALSE(worker.source(id(n++), bundle, path, 4096)) << path;
    EXPECT_FALSE(worker.source(id(n++), bundle, outside, 4096)) << "absolute path";
    // The same source answers the reader it opened before.
    EXPECT_EQ(
        worker.source(id(1), bundle, "media/clip.mp4", 4096), worker.source(id(1), bundle, "ignored", 4096));
}

} // namespace
} // namespace glyphory::media
