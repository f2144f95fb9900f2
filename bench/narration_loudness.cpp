// Normalising 30 minutes of stereo 48 kHz narration, against one measuring pass over the same
// file by libebur128 and by `ffmpeg -af ebur128 -f null -`. Goal: within 2x of one pass.

#include "render/narration/NarrationNormalizer.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct Workspace {
    fs::path folder;
    fs::path narration;
    ~Workspace()
    {
        std::error_code ec;
        if (!folder.empty())
            fs::remove_all(folder, ec);
    }
};

Workspace& workspace()
{
    static Workspace w;
    return w;
}

std::map<std::string, double>& best()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

void record(const std::string& name, double seconds)
{
    auto [it, added] = best().emplace(name, seconds);
    if (!added && seconds < it->second)
        it->second = seconds;
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Looped synthetic speech over pink noise: the signal shape of narration, 30 minutes long.
void makeNarration()
{
    std::string pattern = (fs::temp_directory_path() / "glyphory-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    Workspace& w = workspace();
    w.folder = pattern;
    w.narration = w.folder / "narration.wav";
    const fs::path voice = w.folder / "voice.wav";
    run("espeak-ng -s 150 -w '" + voice.string()
        + "' 'Welcome back. Today we look at fractions. A fraction names a part of a whole. When we cut a "
          "pizza into eight equal slices, each slice is one eighth.'");
    run("ffmpeg -v error -y -stream_loop -1 -i '" + voice.string()
        + "' -f lavfi -i anoisesrc=color=pink:amplitude=0.005:sample_rate=48000 -filter_complex "
          "'[0]aresample=48000,volume=-12dB,pan=stereo|c0=c0|c1=0.8*c0[s];[1]pan=stereo|c0=c0|c1=c0[n];"
          "[s][n]amix=inputs=2:duration=first:normalize=0' -t 1800 -c:a pcm_s16le '"
        + w.narration.string() + "'");
}

template<class F>
void timed(benchmark::State& state, const std::string& name, F&& body)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        record(name, seconds);
    }
}

void BM_Normalize(benchmark::State& state)
{
    const fs::path out = workspace().folder / "out.caf";
    timed(state, "normalize", [&] {
        glyphory::NarrationNormalizer::normalize(workspace().narration, out);
        fs::remove(out);
    });
}

void BM_Ebur128OnePass(benchmark::State& state)
{
    timed(state, "libebur128", [&] {
        SF_INFO info{};
        std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(sf_open(workspace().narration.c_str(), SFM_READ, &info),
                                                         sf_close);
        std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
            ebur128_init(unsigned(info.channels), static_cast<unsigned long>(info.samplerate), EBUR128_MODE_I),
            [](ebur128_state* s) { ebur128_destroy(&s); });
        std::vector<float> block(8192 * std::size_t(info.channels));
        while (const sf_count_t frames = sf_readf_float(file.get(), block.data(), 8192))
            ebur128_add_frames_float(meter.get(), block.data(), std::size_t(frames));
        double loudness = 0;
        ebur128_loudness_global(meter.get(), &loudness);
        benchmark::DoNotOptimize(loudness);
    });
}

void BM_FfmpegEbur128OnePass(benchmark::State& state)
{
    const std::string command = "ffmpeg -nostdin -hide_banner -nostats -v error -i '" + workspace().narration.string()
        + "' -af ebur128 -f null - >/dev/null 2>&1";
    timed(state, "ffmpeg ebur128", [&] { run(command); });
}

BENCHMARK(BM_Normalize)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_Ebur128OnePass)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_FfmpegEbur128OnePass)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    makeNarration();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& s = best();
    if (s.count("normalize")) {
        for (const char* anchor : {"libebur128", "ffmpeg ebur128"})
            if (s.count(anchor))
                std::printf("normalize / one %s pass: %.2fx (goal: at most 2x)\n", anchor,
                            s.at("normalize") / s.at(anchor));
    }
    return 0;
}
