// The preview engine on a 180p H.264 + AAC proxy movie (60 s), against the ffmpeg command line
// in the same run, interleaved:
//  - exact seek: opening the movie player and seeking it to T until the seek answers finished
//    (the frame at T decoded, 0.1 s of sound ready), against
//    `ffmpeg -ss T -i proxy.mp4 -frames:v 1 -f null -` less ffmpeg's start-up
//    (goal: at most 1.5 times its time);
//  - decode: every picture (to BGRA) and all the sound (to 48 kHz float stereo) on one thread,
//    against `ffmpeg -threads 1 -i proxy.mp4 -f null -` less its start-up (goal: at least 0.9
//    times its speed).
// Prints the ratios, min and median over the pairs.

#include "preview/engine/MoviePlayer.h"
#include "preview/engine/PreviewClock.h"
#include "preview/engine/VideoDecoder.h"
#include "render/media/AudioMixer.h"

#include "bench/support/BenchSupport.h"
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace glyphory;

fs::path g_movie;
int g_seekIndex = 0;
constexpr double kSeekTimes[] = { 7.3, 23.9, 41.6, 55.1, 16.2, 33.4 };

double nextSeekTime()
{
    return kSeekTimes[g_seekIndex++ % int(std::size(kSeekTimes))];
}

double seekOnce(double t)
{
    const auto start = std::chrono::steady_clock::now();
    preview::PlaybackMixer mixer;
    preview::VirtualPreviewClock clock;
    preview::MoviePlayer player(g_movie, mixer, clock);
    std::optional<bool> done;
    player.seek(t, 0, 0, [&](bool finished) { done = finished; });
    bench::waitForEvents([&] { return done.has_value(); });
    const double seconds = bench::secondsSince(start);
    if (!*done) {
        std::fprintf(stderr, "the seek did not finish\n");
        std::exit(1);
    }
    return seconds;
}

void BM_ExactSeek_vs_Ffmpeg(benchmark::State& state)
{
    double t = 0;
    bench::runPairs(
        state,
        { "180p proxy: open and exact seek until the frame and sound are ready (movie player)",
            "ffmpeg -ss T -i proxy.mp4 -frames:v 1 -f null -", bench::Ratio::cost, 1.5 },
        [&] {
            t = nextSeekTime();
            return seekOnce(t);
        },
        [&] {
            char at[32];
            std::snprintf(at, sizeof at, "%.1f", t);
            return bench::commandWorkSeconds(
                { "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-ss", at, "-i",
                    g_movie.string(), "-frames:v", "1", "-f", "null", "-" },
                { "ffmpeg", "-nostdin", "-hide_banner", "-version" });
        });
}
BENCHMARK(BM_ExactSeek_vs_Ffmpeg)->Apply([](auto* b) { bench::pairs(b, 6); });

void decodeAll()
{
    preview::VideoDecoder video(g_movie, 1);
    while (auto frame = video.next())
        benchmark::DoNotOptimize(frame->image.constBits());
    media::AudioTimeline timeline;
    timeline.duration = video.duration();
    timeline.tracks.push_back({ { media::AudioClip { g_movie, 0, 0, video.duration(), 1 } } });
    media::AudioMixer sound(timeline, { 48000, 2 });
    std::vector<float> block(4096 * 2);
    while (sound.read(block.data(), 4096) > 0)
        benchmark::DoNotOptimize(block.data());
}

void BM_Decode_vs_Ffmpeg(benchmark::State& state)
{
    bench::runPairs(state,
        { "180p proxy, 60 s: decode every picture to BGRA and the sound to 48 kHz, one thread",
            "ffmpeg -threads 1 -i proxy.mp4 -f null -", bench::Ratio::speed, 0.9 },
        bench::timed(decodeAll), [] {
            return bench::commandWorkSeconds({ "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                                 "-threads", "1", "-i", g_movie.string(), "-f", "null", "-" },
                { "ffmpeg", "-nostdin", "-hide_banner", "-version" });
        });
}
BENCHMARK(BM_Decode_vs_Ffmpeg)->Apply([](auto* b) { bench::pairs(b); });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bench::WorkFolder folder("glyphory-bench-preview-engine");
    g_movie = folder.path() / "proxy.mp4";
    if (!bench::runProgram({ "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
            "-i", "testsrc2=size=320x180:rate=30:d=60", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:d=60", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
            "yuv420p", "-c:a", "aac", g_movie.string() })) {
        std::fprintf(stderr, "could not make the proxy movie\n");
        return 1;
    }
    return bench::runBenchmarks(argc, argv);
}
