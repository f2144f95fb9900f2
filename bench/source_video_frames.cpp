// Sequential decode + scale to BGRA of a 1080p H.264 movie on one thread, through the source
// video reader, against the ffmpeg command line doing the same work in the same run:
//   ffmpeg -threads 1 -i in.mp4 -vf scale=1920:1080,format=bgra -f null -
// Prints frames per second of both and the ratio (goal: at least 0.9).

#include "render/media/VideoFrameSource.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using glyphory::media::VideoFrameSource;

constexpr int kFrames = 300;  // 10 s at 30 fps
fs::path g_movie;
double g_readerFps = 0;
double g_ffmpegFps = 0;

int run(const std::string& command) { return std::system(command.c_str()); }

void makeMovie()
{
    const fs::path dir = fs::temp_directory_path() / ("glyphory-bench-video-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    g_movie = dir / "in.mp4";
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
                            "-frames:v " + std::to_string(kFrames) +
                            " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 '" + g_movie.string() + "'";
    if (run(cmd) != 0) {
        std::fprintf(stderr, "could not make the test movie\n");
        std::exit(1);
    }
}

void BM_ReaderSequential(benchmark::State& state)
{
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto src = VideoFrameSource::open(g_movie, 1920);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) {
            auto image = src->frame(i / 30.0);
            benchmark::DoNotOptimize(image);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        g_readerFps = kFrames / s;
        frames += kFrames;
    }
    state.SetItemsProcessed(frames);
}

void BM_FfmpegCommandLine(benchmark::State& state)
{
    std::int64_t frames = 0;
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -threads 1 -i '" + g_movie.string() +
                            "' -filter_threads 1 -an -vf scale=1920:1080,format=bgra -f null -";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (run(cmd) != 0)
            state.SkipWithError("ffmpeg failed");
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        g_ffmpegFps = kFrames / s;
        frames += kFrames;
    }
    state.SetItemsProcessed(frames);
}

BENCHMARK(BM_ReaderSequential)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FfmpegCommandLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    makeMovie();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_readerFps > 0 && g_ffmpegFps > 0)
        std::printf("reader %.1f fps, ffmpeg %.1f fps, ratio %.2f (goal 0.90)\n", g_readerFps, g_ffmpegFps,
                    g_readerFps / g_ffmpegFps);
    std::error_code ec;
    fs::remove_all(g_movie.parent_path(), ec);
    return 0;
}
