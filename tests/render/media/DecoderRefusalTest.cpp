// A decoder may refuse a packet for now (EAGAIN: it holds frames to hand out first); the packet
// must then go again after the frames are received, never be dropped. FFmpeg's own decoders
// rarely do this with the way our readers call them, so this test program stands between our
// readers and libavcodec and makes every few sends refused once, as the API allows, while real
// files are decoded by the real decoders.

#include "render/media/VideoFrameSource.h"
#include "render/narration/NarrationDecoder.h"

#include "tests/render/media/MediaFixtures.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

thread_local int t_refuseEvery = 0; // 0: never
thread_local int t_sends = 0;
thread_local int t_refusals = 0;
thread_local bool t_refusedLast = false;

} // namespace

// Our readers live in static libraries linked into this program, so their calls come here.
extern "C" int avcodec_send_packet(AVCodecContext* codec, const AVPacket* packet)
{
    using Send = int (*)(AVCodecContext*, const AVPacket*);
    static const auto real = reinterpret_cast<Send>(::dlsym(RTLD_NEXT, "avcodec_send_packet"));
    if (packet && t_refuseEvery > 0 && !t_refusedLast && ++t_sends % t_refuseEvery == 0) {
        t_refusedLast = true;
        ++t_refusals;
        return AVERROR(EAGAIN);
    }
    t_refusedLast = false;
    return real(codec, packet);
}

namespace glyphory {
namespace {

struct Refusing {
    explicit Refusing(int every)
    {
        t_refuseEvery = every;
        t_sends = 0;
        t_refusals = 0;
        t_refusedLast = false;
    }
    ~Refusing() { t_refuseEvery = 0; }
};

// Every frame of a movie, as (time, centre pixel) pairs.
std::vector<std::pair<double, QRgb>> allFrames(const std::filesystem::path& movie)
{
    auto source = media::VideoFrameSource::open(movie, 64);
    EXPECT_TRUE(source);
    std::vector<std::pair<double, QRgb>> out;
    if (!source)
        return out;
    for (int f = 0; f < 30; ++f) {
        const double t = f / 10.0;
        const auto image = source->frame(t);
        out.emplace_back(t, image ? image->pixel(image->width() / 2, image->height() / 2) : 0);
    }
    return out;
}

std::vector<float> allSamples(const std::filesystem::path& file)
{
    NarrationDecoder decoder(file);
    std::vector<float> left(4096);
    std::vector<float> right(4096);
    float* planes[] = { left.data(), right.data() };
    std::vector<float> out;
    while (const std::size_t n = decoder.read(planes, left.size()))
        out.insert(out.end(), left.begin(), left.begin() + std::ptrdiff_t(n));
    return out;
}

TEST(DecoderRefusal, ARefusedPacketIsSentAgainNotDropped)
{
    test::TempDir dir;
    const auto movie = dir / "movie.mp4";
    // A picture that changes every frame, all frames but the first predicted from others.
    test::ffmpeg({ "-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=3", "-c:v", "libx264", "-preset",
        "ultrafast", "-g", "30", "-pix_fmt", "yuv420p", movie.string() });
    const auto narration = dir / "narration.m4a";
    test::ffmpeg({ "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:a", "aac",
        "-b:a", "96k", narration.string() });

    const auto frames = allFrames(movie);
    const auto samples = allSamples(narration);
    for (const int every : { 2, 5 }) {
        SCOPED_TRACE(every);
        Refusing refusing(every);
        EXPECT_EQ(allFrames(movie), frames);
        const int videoRefusals = t_refusals;
        EXPECT_GT(videoRefusals, 3);
        EXPECT_EQ(allSamples(narration), samples);
        EXPECT_GT(t_refusals, videoRefusals + 3);
    }
}

} // namespace
} // namespace glyphory
