// Encode throughput at 1080p per codec: the video writer fed from pre-drawn frames, against the
// ffmpeg command line encoding the same raw frames with the same settings, run in turn in the
// same run, 300 frames each, every run counted. The command line's process start-up (the least
// of a few runs of `ffmpeg -version`) is taken off its time. Prints writer fps ÷ command-line fps
// per codec (min and median over the pairs; goal: at least 0.9).

#include "render/video/VideoWriter.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace glyphory;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kFrames = 300; // 10 s: start-up and flush stay a small part of a run
constexpr int kDistinctFrames = 8;

struct Codec {
    const char* name;
    WriterKind kind;
    std::vector<std::string> cliArguments; // what the writer sets, in command-line words
    const char* extension;
};

const std::vector<Codec>& codecs()
{
    static const std::vector<Codec> list = {
        { "h264", WriterKind::h264,
            { "-c:v", "libx264", "-profile:v", "high", "-b:v", "12000000", "-g", "60", "-bf", "0", "-vf",
                "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic,format=yuv420p", "-color_primaries",
                "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv", "-f", "mp4" },
            ".mp4" },
        { "hevc", WriterKind::hevc,
            { "-c:v", "libx265", "-b:v", "6000000", "-g", "60", "-bf", "0", "-x265-params",
                "log-level=error:open-gop=0", "-tag:v", "hvc1", "-vf",
                "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic,format=yuv420p", "-color_primaries",
                "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv", "-f", "mp4" },
            ".mp4" },
        { "prores4444", WriterKind::proRes4444,
            { "-c:v", "prores_ks", "-profile:v", "4444", "-vf",
                "scale=out_color_matrix=bt709:out_range=tv:flags=bicubic,format=yuva444p10le",
                "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-color_range",
                "tv", "-f", "mov" },
            ".mov" },
    };
    return list;
}

// Pre-drawn frames: moving gradients with grain; the ink frames carry soft alpha.
struct Frames {
    std::vector<std::vector<uint8_t>> opaque;
    std::vector<std::vector<uint8_t>> ink;
    fs::path folder;
    fs::path opaqueRaw;
    fs::path inkRaw;

    Frames()
    {
        folder = fs::temp_directory_path() / ("glyphory-bench-video-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        uint32_t state = 12345;
        for (int f = 0; f < kDistinctFrames; ++f) {
            std::vector<uint8_t> o(size_t(kWidth) * kHeight * 4);
            std::vector<uint8_t> k(o.size());
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    state = state * 1664525u + 1013904223u;
                    const int n = int(state >> 28) - 8;
                    uint8_t* p = &o[(size_t(y) * kWidth + x) * 4];
                    const auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
                    p[0] = clamp(((x + f * 6) & 255) + n);
                    p[1] = clamp(((y + f * 3) & 255) + n);
                    p[2] = clamp(((x + y) / 4 & 255) + n);
                    p[3] = 255;
                    uint8_t* q = &k[(size_t(y) * kWidth + x) * 4];
                    const int a
                        = ((x / 8 + y / 8 + f) % 3 == 0) ? 255 : ((x + y + f * 10) % 200 < 40 ? 128 : 0);
                    q[0] = uint8_t(p[0] * a / 255);
                    q[1] = uint8_t(p[1] * a / 255);
                    q[2] = uint8_t(p[2] * a / 255);
                    q[3] = uint8_t(a);
                }
            opaque.push_back(std::move(o));
            ink.push_back(std::move(k));
        }
        opaqueRaw = writeRaw("opaque.bgra", opaque);
        inkRaw = writeRaw("ink.bgra", ink);
    }
    ~Frames()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path writeRaw(const char* name, const std::vector<std::vector<uint8_t>>& frames) const
    {
        fs::path path = folder / name;
        std::ofstream out(path, std::ios::binary);
        for (const auto& f : frames)
            out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
        return path;
    }
};

Frames& frames()
{
    static Frames f;
    return f;
}

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the encodes of the current comparison, each side.
double g_writerCpu = 0;
double g_cliCpu = 0;

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds the writer needs for kFrames, from opening the file to the finished movie.
double encodeWithWriter(const Codec& codec)
{
    const bool ink = codec.kind == WriterKind::proRes4444;
    const auto& source = ink ? frames().ink : frames().opaque;
    const fs::path out = frames().folder / (std::string("writer-") + codec.name + codec.extension);
    const WriterCanvas canvas { kWidth, kHeight, kFps, 1 };
    const double cpuStart = cpuSeconds(RUSAGE_SELF);
    const double start = seconds();
    auto half = WriterHalf::make(out, canvas, codec.kind, false);
    VideoWriter writer(canvas, ink ? nullptr : std::move(half), ink ? std::move(half) : nullptr);
    writer.pass(ink).start();
    for (int f = 0; f < kFrames; ++f) {
        PixelBufferRef buffer = writer.pixelBuffer(ink);
        const auto& frame = source[size_t(f % kDistinctFrames)];
        for (int y = 0; y < kHeight; ++y) // "drawing": copy the pre-drawn frame in
            std::memcpy(buffer->row(y), frame.data() + size_t(y) * kWidth * 4, size_t(kWidth) * 4);
        writer.append(std::move(buffer), ink, f);
    }
    writer.finish();
    const double elapsed = seconds() - start;
    g_writerCpu += cpuSeconds(RUSAGE_SELF) - cpuStart;
    fs::remove(out);
    return elapsed;
}

// Seconds the command line needs for the same frames, less its process start-up.
double encodeWithCli(const Codec& codec)
{
    const bool ink = codec.kind == WriterKind::proRes4444;
    const fs::path out = frames().folder / (std::string("cli-") + codec.name + codec.extension);
    std::vector<std::string> args = { "ffmpeg", "-nostdin", "-v", "error", "-y", "-stream_loop", "-1", "-f",
        "rawvideo", "-pix_fmt", "bgra", "-s", std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r",
        std::to_string(kFps), "-i", (ink ? frames().inkRaw : frames().opaqueRaw).string(), "-frames:v",
        std::to_string(kFrames) };
    args.insert(args.end(), codec.cliArguments.begin(), codec.cliArguments.end());
    args.push_back(out.string());
    const double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    const double elapsed
        = bench::commandWorkSeconds(args, { "ffmpeg", "-nostdin", "-hide_banner", "-version" }, false);
    g_cliCpu += cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
    fs::remove(out);
    return elapsed;
}

void BM_VideoWriter_vs_FfmpegCommandLine(benchmark::State& state)
{
    const Codec& codec = codecs()[size_t(state.range(0))];
    state.SetLabel(codec.name);
    frames();
    g_writerCpu = g_cliCpu = 0;
    bench::Comparison comparison { std::string(codec.name) + " 1080p encode, " + std::to_string(kFrames)
            + " frames (video writer)",
        "the ffmpeg command line", bench::Ratio::speed, 0.9 };
    comparison.warmUp = false; // every run is seconds long; the first pair is counted like the rest
    bench::runPairs(
        state, comparison, [&] { return encodeWithWriter(codec); }, [&] { return encodeWithCli(codec); });
    // CPU seconds per run tell a slower pipeline from a busier machine.
    if (state.iterations() > 0) {
        state.counters["writer_cpu_s"] = g_writerCpu / double(state.iterations());
        state.counters["cli_cpu_s"] = g_cliCpu / double(state.iterations());
    }
}

void registerAll()
{
    for (int codec = 0; codec < int(codecs().size()); ++codec)
        bench::pairs(benchmark::RegisterBenchmark(
                         "BM_VideoWriter_vs_FfmpegCommandLine", BM_VideoWriter_vs_FfmpegCommandLine))
            ->Arg(codec);
}

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    registerAll();
    return bench::runBenchmarks(argc, argv);
}
