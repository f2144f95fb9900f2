// Sequential decode + scale to BGRA of a 1080p H.264 movie on one thread, through the source
// video reader, against the ffmpeg command line doing the same work in the same run:
//   ffmpeg -threads 1 -i in.mp4 -vf scale=1920:1080,format=bgra -f null -
// The two run in turn, 300 frames each, every run counted; the command line's process start-up
// (the least of a few runs of `ffmpeg -version`) is taken off its time, while the reader's time
// includes opening the movie. Prints the ratio of frame rates, min and median over the pairs
// (goal: at least 0.9).

#include "render/media/VideoFrameSource.h"

#include "bench/support/BenchSupport.h"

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

constexpr int kFrames = 300; // 10 s at 30 fps
fs::path g_movie;

int run(const std::string& command)
{
    return std::system(command.c_str());
}

void makeMovie()
{
    const fs::path dir = fs::temp_directory_path() / ("glyphory-bench-video-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    g_movie = dir / "in.mp4";
    const std::string cmd
        = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30 "
          "-frames:v "
        + std::to_string(kFrames) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 '"
        + g_movie.string() + "'";
    if (run(cmd) != 0) {
        std::fprintf(stderr, "could not make the test movie\n");
        std::exit(1);
    }
}

// Seconds the reader needs for every frame, from opening the movie on.
double readAllFrames()
{
    const auto start = std::chrono::steady_clock::now();
    auto src = VideoFrameSource::open(g_movie, 1920);
    for (int i = 0; i < kFrames; ++i) {
        auto image = src->frame(i / 30.0);
        benchmark::DoNotOptimize(image);
    }
    return glyphory::bench::secondsSince(start);
}

void BM_Reader_vs_FfmpegCommandLine(benchmark::State& state)
{
    const std::vector<std::string> command = { "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
        "-threads", "1", "-i", g_movie.string(), "-filter_threads", "1", "-an", "-vf",
        "scale=1920:1080,format=bgra", "-f", "null", "-" };
    glyphory::bench::runPairs(state,
        { "1080p H.264 sequential decode to BGRA, " + std::to_string(kFrames)
                + " frames (source video reader)",
            "the ffmpeg command line", glyphory::bench::Ratio::speed, 0.9 },
        readAllFrames, [&] {
            return glyphory::bench::commandWorkSeconds(
                command, { "ffmpeg", "-nostdin", "-hide_banner", "-version" });
        });
}
BENCHMARK(BM_Reader_vs_FfmpegCommandLine)->Apply([](auto* b) { glyphory::bench::pairs(b); });

} // namespace

int main(int argc, char** argv)
{
    makeMovie();
    const int rc = glyphory::bench::runBenchmarks(argc, argv);
    std::error_code ec;
    fs::remove_all(g_movie.parent_path(), ec);
    return rc;
}
