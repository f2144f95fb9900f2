// The selfie: the camera frame at a lesson time, scaled to 480 pixels, turned by the movie's and
// the tablet's rotation and mirrored, checked against ffmpeg's own scale, transpose and hflip
// of the same movie; readers per thread; refusals.

#include "render/media/SelfieSource.h"

#include "tests/render/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <thread>

namespace glyphory::media {
namespace {

namespace fs = std::filesystem;
using test::ffmpeg;

constexpr int kFrames = 30; // 3 s at 10 fps

class SelfieMovie : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new test::TempDir();
        bundle = dir->path() / "L.glyphory";
        fs::create_directories(bundle / "video");
        ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=960x540:rate=10:duration=3", "-c:v", "libx264", "-preset",
            "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", (bundle / "video/selfie.mov").string() });
        ffmpeg({ "-i", (bundle / "video/selfie.mov").string(), "-c", "copy", "-metadata:s:v:0", "rotate=90",
            (bundle / "video/turned.mov").string() });
        mirrored = new std::string(frames("scale=480:270,hflip"));
        plain = new std::string(frames("scale=480:270"));
        turned = new std::string(frames("scale=480:270,transpose=1,hflip"));
    }
    static void TearDownTestSuite()
    {
        delete mirrored;
        delete plain;
        delete turned;
        delete dir;
    }

    // Every frame of the movie through an ffmpeg filter chain, as BGRA.
    static std::string frames(const std::string& filter)
    {
        const auto raw = test::runProcess("ffmpeg",
            { "-v", "error", "-i", (bundle / "video/selfie.mov").string(), "-vf", filter, "-f", "rawvideo",
                "-pix_fmt", "bgra", "-" });
        EXPECT_EQ(raw.exitCode, 0) << raw.err;
        EXPECT_EQ(raw.out.size(), std::size_t(480) * 270 * 4 * kFrames);
        return raw.out;
    }

    // Mean absolute difference per channel against reference frame n.
    static double difference(const QImage& image, const std::string& reference, int n)
    {
        const std::size_t frameBytes = std::size_t(480) * 270 * 4;
        if (std::size_t(image.width()) * image.height() * 4 != frameBytes)
            return 1e9;
        const auto* ref
            = reinterpret_cast<const std::uint8_t*>(reference.data()) + frameBytes * std::size_t(n);
        double sum = 0;
        for (int y = 0; y < image.height(); ++y) {
            const std::uint8_t* row = image.constScanLine(y);
            for (int x = 0; x < image.width() * 4; ++x)
                if (x % 4 != 3)
                    sum += std::abs(int(row[x]) - int(ref[std::size_t(y) * image.width() * 4 + x]));
        }
        return sum / (double(image.width()) * image.height() * 3);
    }

    // The reference frame the picture matches best, and how well.
    static std::pair<int, double> best(const QImage& image, const std::string& reference)
    {
        std::pair<int, double> out { -1, 1e18 };
        for (int n = 0; n < kFrames; ++n)
            if (const double d = difference(image, reference, n); d < out.second)
                out = { n, d };
        return out;
    }

    static inline test::TempDir* dir = nullptr;
    static inline fs::path bundle;
    static inline std::string* mirrored = nullptr;
    static inline std::string* plain = nullptr;
    static inline std::string* turned = nullptr;
};

TEST_F(SelfieMovie, AnswersTheMirroredFrameAtATime)
{
    auto selfie = SelfieSource::open(bundle, "video/selfie.mov", {}, 0);
    ASSERT_TRUE(selfie);
    EXPECT_EQ(selfie->decodeSize(), QSize(480, 270));
    EXPECT_EQ(selfie->preferredDegrees(), 0);
    struct Case {
        double t;
        int frame;
    };
    // In order, a backward step, a forward jump, and past the end (the last frame).
    for (const Case c : { Case { 0, 0 }, Case { 0.55, 5 }, Case { 1.23, 12 }, Case { 0.31, 3 },
             Case { 2.5, 25 }, Case { 100, 29 }, Case { -4, 0 } }) {
        const auto image = selfie->frame(c.t);
        ASSERT_TRUE(image) << c.t;
        const auto [n, error] = best(*image, *mirrored);
        EXPECT_EQ(n, c.frame) << c.t;
        EXPECT_LT(error, 4) << c.t;
        // Mirrored, not merely the same picture.
        EXPECT_GT(difference(*image, *plain, c.frame), 4 * error + 10) << c.t;
    }
    // Inside one camera frame the very same picture comes back.
    const qint64 first = selfie->frame(0.51)->cacheKey();
    EXPECT_EQ(selfie->frame(0.52)->cacheKey(), first);
}

TEST_F(SelfieMovie, FollowsTheRecordedCameraRotation)
{
    // Lesson starts at 5 s; the tablet turns at lesson time 6 (selfie time 1).
    auto selfie = SelfieSource::open(bundle, "video/selfie.mov", { { 6, 90 }, { 5, 0 } }, 5);
    ASSERT_TRUE(selfie);
    EXPECT_EQ(selfie->rotationDegrees(0.999), 0);
    EXPECT_EQ(selfie->rotationDegrees(1.0), 90); // a sample exactly at the time is in force
    const auto before = selfie->frame(0.55);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->size(), QSize(480, 270));
    const auto after = selfie->frame(1.55);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), QSize(270, 480));
    const auto [n, error] = best(*after, *turned);
    EXPECT_EQ(n, 15);
    EXPECT_LT(error, 4);

    // A movie stored needing a 270° turn (as ffmpeg turns it) and a tablet turned by 90° more:
    // upright, still mirrored.
    auto stored = SelfieSource::open(bundle, "video/turned.mov", { { 0, 90 } }, 0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->preferredDegrees(), 270);
    EXPECT_EQ(stored->rotationDegrees(0.5), 0);
    const auto upright = stored->frame(0.55);
    ASSERT_TRUE(upright);
    EXPECT_EQ(best(*upright, *mirrored).first, 5);
    // Quarter-turn arithmetic: −90 is 270 and 450 is 90 (by whole quarters).
    auto wrap = SelfieSource::open(bundle, "video/selfie.mov", { { 0, -90 }, { 1, 450 }, { 2, 45 } }, 0);
    EXPECT_EQ(wrap->rotationDegrees(0.5), 270);
    EXPECT_EQ(wrap->rotationDegrees(1.5), 90);
    EXPECT_EQ(wrap->rotationDegrees(2.5), 0);
}

TEST_F(SelfieMovie, GivesEachThreadItsOwnReader)
{
    auto selfie = SelfieSource::open(bundle, "video/selfie.mov", {}, 0);
    ASSERT_TRUE(selfie);
    ASSERT_TRUE(selfie->frame(2.0));
    std::optional<QImage> early;
    std::thread other([&] {
        early = selfie->frame(0.2);
        EXPECT_EQ(selfie->readerCount(), 2u);
    });
    other.join();
    EXPECT_EQ(selfie->readerCount(), 1u); // the other thread's reader went with it
    ASSERT_TRUE(early);
    EXPECT_EQ(best(*early, *mirrored).first, 2);
    // This thread's reader read on where it was.
    EXPECT_EQ(best(*selfie->frame(2.1), *mirrored).first, 21);
}

TEST_F(SelfieMovie, RefusesWhatIsNoSelfie)
{
    ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=440:duration=1", (bundle / "video/sound.m4a").string() });
    ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=1", "-pix_fmt", "yuv420p",
        (bundle / "video/small.mp4").string() });
    EXPECT_FALSE(SelfieSource::open(bundle, "", {}, 0));
    EXPECT_FALSE(SelfieSource::open(bundle, "video/missing.mov", {}, 0));
    EXPECT_FALSE(SelfieSource::open(bundle, "video/sound.m4a", {}, 0));
    EXPECT_FALSE(SelfieSource::open(bundle, "../L.glyphory/video/selfie.mov", {}, 0));
    EXPECT_FALSE(SelfieSource::open(bundle, (bundle / "video/selfie.mov").string(), {}, 0));
    // A small movie is decoded at its own size.
    EXPECT_EQ(SelfieSource::open(bundle, "video/small.mp4", {}, 0)->decodeSize(), QSize(320, 180));
}

} // namespace
} // namespace glyphory::media
