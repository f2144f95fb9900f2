// The camera movie's encode: synthetic 720p pictures through FragmentedMovieWriter (libx264
// veryfast, one thread, fragmented MOV) against the ffmpeg command line encoding the same raw
// pictures with the same settings, in processor time so the machine's other load counts for
// neither. Goals: at least 0.9× the command line's rate, and 60 pictures a second on one core.

#include "bench/support/BenchSupport.h"

#include "studio/capture/FragmentedMovieWriter.h"
#include "studio/capture/SyntheticFrameSource.h"

#include <fstream>
#include <memory>

namespace glyphory {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 150; // five seconds at 30 fps

struct Pictures {
    bench::WorkFolder folder { "camera-encode" };
    std::vector<CameraFrame> frames;
    fs::path raw;
    fs::path rawOne;
    Pictures()
    {
        raw = folder.path() / "frames.yuv";
        rawOne = folder.path() / "one.yuv";
        std::ofstream out(raw, std::ios::binary);
        std::ofstream one(rawOne, std::ios::binary);
        for (int i = 0; i < kFrames; ++i) {
            frames.push_back(SyntheticFrameSource::frame(i, kWidth, kHeight, i / 30.0));
            const auto& bytes = *frames.back().pixels;
            out.write(
                reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            if (i == 0)
                one.write(
                    reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
};

Pictures& pictures()
{
    static Pictures p;
    return p;
}

void encodeOurs()
{
    const fs::path out = pictures().folder.path() / "ours.mov";
    fs::remove(out);
    FragmentedMovieWriter writer(out, pictures().frames.front());
    for (const auto& f : pictures().frames)
        writer.write(f);
    writer.finish();
}

std::vector<std::string> commandLine(const fs::path& input)
{
    const fs::path out = pictures().folder.path() / "cli.mov";
    return { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
        std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", "30", "-i", input.string(), "-c:v",
        "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-threads", "1", "-g", "30", "-movflags",
        "frag_keyframe+empty_moov", out.string() };
}

void BM_CameraEncode_vs_FfmpegCommandLine(benchmark::State& state)
{
    pictures();
    bench::Comparison comparison { "720p camera encode, " + std::to_string(kFrames)
            + " pictures (processor time)",
        "ffmpeg -c:v libx264 -preset veryfast on the same raw pictures", bench::Ratio::speed, 0.9 };
    comparison.items = kFrames;
    comparison.itemsName = "pictures";
    comparison.goalItemsPerSecond = 60;
    bench::runPairs(state, comparison, bench::cpuTimed([] { encodeOurs(); }), [] {
        return bench::commandsCpuWorkSeconds(
            { commandLine(pictures().raw) }, { commandLine(pictures().rawOne) });
    });
}

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    glyphory::bench::pairs(benchmark::RegisterBenchmark(
        "BM_CameraEncode_vs_FfmpegCommandLine", glyphory::BM_CameraEncode_vs_FfmpegCommandLine));
    return glyphory::bench::runBenchmarks(argc, argv);
}
