// Video frames of the live preview: requests coalesce behind one decode in flight (a gated fake
// decoder holds each decode until the test lets it go), another movie clears the frame and a
// late frame of the old one is dropped; and the real decoder over FFmpeg-made clips.

#include "studio/screens/preview/VideoPreviewFrames.h"

#include "tests/preview/PreviewWait.h"
#include "tests/support/TestSupport.h"

#include <QPromise>

#include <gtest/gtest.h>

#include <deque>

namespace glyphory::studio {
namespace {

// Holds every decode until the test finishes it.
class GatedDecoder final : public VideoFrameDecoding {
public:
    struct Call {
        std::filesystem::path movie;
        double time = 0;
        std::shared_ptr<QPromise<std::optional<QImage>>> answer;
    };
    QFuture<std::optional<QImage>> frame(const std::filesystem::path& movie, double time) override
    {
        auto promise = std::make_shared<QPromise<std::optional<QImage>>>();
        promise->start();
        calls->push_back({ movie, time, promise });
        return promise->future();
    }
    std::shared_ptr<std::deque<Call>> calls = std::make_shared<std::deque<Call>>();
};

QImage filled(QColor c)
{
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(c);
    return image;
}

void finish(GatedDecoder::Call& call, std::optional<QImage> image)
{
    call.answer->addResult(std::move(image));
    call.answer->finish();
    test::settle();
}

TEST(VideoPreviewFrames, CoalescesBehindOneDecode)
{
    auto decoder = std::make_unique<GatedDecoder>();
    const auto calls = decoder->calls;
    VideoPreviewFrames frames(std::move(decoder));
    const std::filesystem::path a = "/lesson/media/a.mov";

    frames.request(a, 1.01);
    frames.request(a, 1.02); // the same grid position: ignored
    ASSERT_EQ(calls->size(), 1u);
    EXPECT_DOUBLE_EQ(calls->front().time, 1.0);
    // While it decodes, 2.0, 2.04 and 2.08 s (grid 60, 61, 62) leave only the last pending.
    frames.request(a, 2.0);
    frames.request(a, 2.04);
    frames.request(a, 2.08);
    EXPECT_EQ(calls->size(), 1u);
    finish((*calls)[0], filled(Qt::red));
    EXPECT_EQ(frames.image()->pixelColor(0, 0), QColor(Qt::red));
    ASSERT_EQ(calls->size(), 2u);
    EXPECT_DOUBLE_EQ((*calls)[1].time, 62.0 / 30);
    // A failed decode keeps the frame shown.
    finish((*calls)[1], std::nullopt);
    EXPECT_EQ(frames.image()->pixelColor(0, 0), QColor(Qt::red));
    EXPECT_FALSE(frames.decoding());
    frames.request(a, -3);
    EXPECT_DOUBLE_EQ(calls->back().time, 0);
}

TEST(VideoPreviewFrames, AnotherMovieClearsTheFrameAndDropsTheOld)
{
    auto decoder = std::make_unique<GatedDecoder>();
    const auto calls = decoder->calls;
    VideoPreviewFrames frames(std::move(decoder));
    const std::filesystem::path a = "/lesson/media/a.mov", b = "/lesson/media/b.mov";
    frames.request(a, 1);
    finish((*calls)[0], filled(Qt::red));
    ASSERT_TRUE(frames.image());
    frames.request(a, 2);
    frames.request(b, 2); // clears at once
    EXPECT_FALSE(frames.image());
    EXPECT_EQ(frames.movie(), b);
    finish((*calls)[1], filled(Qt::red)); // A's late frame: dropped
    EXPECT_FALSE(frames.image());
    ASSERT_EQ(calls->size(), 3u);
    EXPECT_EQ((*calls)[2].movie, b);
    finish((*calls)[2], filled(Qt::blue));
    EXPECT_EQ(frames.image()->pixelColor(0, 0), QColor(Qt::blue));
}

class RealDecode : public ::testing::Test {
protected:
    void make(const std::filesystem::path& file, const std::vector<std::string>& args)
    {
        std::vector<std::string> all { "-v", "error", "-y" };
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(file.string());
        const auto r = test::runProcess("ffmpeg", all);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    std::optional<QImage> decode(VideoPreviewDecoder& decoder, const std::filesystem::path& file, double t)
    {
        auto future = decoder.frame(file, t);
        EXPECT_TRUE(test::waitUntil([&] { return future.isFinished(); }));
        return future.result();
    }
    test::TempDir m_dir;
};

TEST_F(RealDecode, ShowsTheSecondItIsAskedFor)
{
    // Ten seconds, one colour a second: second 7 is blue.
    const char* colours[]
        = { "black", "white", "red", "lime", "yellow", "cyan", "magenta", "blue", "gray", "orange" };
    std::string filter;
    for (int i = 0; i < 10; ++i)
        filter += std::string(i ? ";" : "") + "color=c=" + colours[i] + ":s=160x90:r=30:d=1[v"
            + std::to_string(i) + "]";
    filter += ";";
    for (int i = 0; i < 10; ++i)
        filter += "[v" + std::to_string(i) + "]";
    filter += "concat=n=10:v=1:a=0";
    const auto clip = m_dir / "seconds.mp4";
    make(clip, { "-filter_complex", filter, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "30" });
    VideoPreviewDecoder decoder;
    const auto at = [&](double t) {
        const auto frame = decode(decoder, clip, t);
        return frame ? frame->pixelColor(80, 45) : QColor();
    };
    const QColor seven = at(7.5);
    EXPECT_LT(seven.red(), 40);
    EXPECT_LT(seven.green(), 40);
    EXPECT_GT(seven.blue(), 200);
    const QColor two = at(2.5); // back again
    EXPECT_GT(two.red(), 200);
    EXPECT_LT(two.green(), 40);
    EXPECT_FALSE(decode(decoder, m_dir / "missing.mp4", 1)); // no movie: no frame
}

TEST_F(RealDecode, RotatedMovieComesOutUpright)
{
    const auto plain = m_dir / "plain.mp4", turned = m_dir / "turned.mp4";
    make(plain,
        { "-f", "lavfi", "-i", "color=c=red:s=320x180:r=30:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p" });
    make(turned, { "-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90" });
    VideoPreviewDecoder decoder;
    const auto frame = decode(decoder, turned, 0.5);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), QSize(180, 320));
}

} // namespace
} // namespace glyphory::studio
