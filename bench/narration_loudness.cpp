// Normalising 30 minutes of stereo 48 kHz narration, run in turn with one measuring pass over
// the same file by libebur128 and by `ffmpeg -af ebur128 -f null -` (its start-up taken off).
// Goal: within 2x of one pass.

#include "render/narration/NarrationNormalizer.h"

#include "bench/support/BenchSupport.h"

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

// Builds one long narration file in a temporary folder, then times the project's normaliser
// against two outside loudness meters. The file must exist before a benchmark body runs, so main
// makes it first and the timed functions find it through one shared workspace. The normaliser's
// timing function serves both comparisons, and each comparison allows a cost ratio of 2. The
// folder is removed when the workspace is destroyed at normal exit.
struct Workspace {
    fs::path folder;
    fs::path narration;
    ~Workspace()
    {
        // With an error code, remove_all reports failure without throwing a filesystem error,
        // which would end the program if it left a destructor.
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

// The command goes through a shell, so callers put single quotes around paths and filter graphs,
// whose semicolons and bars the shell would otherwise act on.
void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

// Looped synthetic speech over pink noise: the signal shape of narration, 30 minutes long.
void makeNarration()
{
    std::string pattern = (fs::temp_directory_path() / "glyphory-bench-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters in place, so the string becomes the
    // folder's path only after this call.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    Workspace& w = workspace();
    w.folder = pattern;
    w.narration = w.folder / "narration.wav";
    const fs::path voice = w.folder / "voice.wav";
    run("espeak-ng -s 150 -w '" + voice.string()
        + "' 'Welcome back. Today we look at fractions. A fraction names a part of a whole. When we cut a "
          "pizza into eight equal slices, each slice is one eighth.'");
    // The voice loops without end, so -t 1800 sets the length: 1800 s at 48000 Hz is 86.4 million
    // frames. The right channel carries the voice at 0.8 of the left, and normalize=0 stops amix
    // from scaling the inputs down.
    run("ffmpeg -nostdin -v error -y -stream_loop -1 -i '" + voice.string()
        + "' -f lavfi -i anoisesrc=color=pink:amplitude=0.005:sample_rate=48000 -filter_complex "
          "'[0]aresample=48000,volume=-12dB,pan=stereo|c0=c0|c1=0.8*c0[s];[1]pan=stereo|c0=c0|c1=c0[n];"
          "[s][n]amix=inputs=2:duration=first:normalize=0' -t 1800 -c:a pcm_s16le '"
        + w.narration.string() + "'");
}

double normalizeOnce()
{
    const fs::path out = workspace().folder / "out.caf";
    const auto start = std::chrono::steady_clock::now();
    glyphory::NarrationNormalizer::normalize(workspace().narration, out);
    const double s = glyphory::bench::secondsSince(start);
    // Removed after the clock is read, so the deletion is not counted and the next run writes a
    // new file.
    fs::remove(out);
    return s;
}

void ebur128OnePass()
{
    SF_INFO info {};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> file(
        sf_open(workspace().narration.c_str(), SFM_READ, &info), sf_close);
    // ebur128_destroy takes the address of the pointer, so a small lambda adapts it to the
    // deleter's signature.
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
        ebur128_init(unsigned(info.channels), static_cast<unsigned long>(info.samplerate), EBUR128_MODE_I),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    std::vector<float> block(8192 * std::size_t(info.channels));
    // The last block can be short, so the count actually read is passed on; a count of 0 ends the
    // loop.
    while (const sf_count_t frames = sf_readf_float(file.get(), block.data(), 8192))
        ebur128_add_frames_float(meter.get(), block.data(), std::size_t(frames));
    double loudness = 0;
    ebur128_loudness_global(meter.get(), &loudness);
    benchmark::DoNotOptimize(loudness);
}

void BM_Normalize_vs_Ebur128OnePass(benchmark::State& state)
{
    glyphory::bench::Comparison c { "normalize 30 min stereo narration", "one libebur128 measuring pass",
        glyphory::bench::Ratio::cost, 2 };
    c.warmUp = false;
    glyphory::bench::runPairs(state, c, normalizeOnce, glyphory::bench::timed(ebur128OnePass));
}

void BM_Normalize_vs_FfmpegEbur128OnePass(benchmark::State& state)
{
    const std::vector<std::string> command { "ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-v", "error",
        "-i", workspace().narration.string(), "-af", "ebur128", "-f", "null", "-" };
    glyphory::bench::Comparison c { "normalize 30 min stereo narration",
        "one `ffmpeg -af ebur128` pass, less its start-up", glyphory::bench::Ratio::cost, 2 };
    c.warmUp = false;
    // The second command only starts ffmpeg and prints its version, which gives the start-up time
    // to take off.
    glyphory::bench::runPairs(state, c, normalizeOnce, [&] {
        return glyphory::bench::commandWorkSeconds(
            command, { "ffmpeg", "-nostdin", "-hide_banner", "-version" });
    });
}

// Registration runs before main, when there is no narration yet, so nothing here may touch the
// workspace paths.
BENCHMARK(BM_Normalize_vs_Ebur128OnePass)->Apply([](auto* b) { glyphory::bench::pairs(b); });
BENCHMARK(BM_Normalize_vs_FfmpegEbur128OnePass)->Apply([](auto* b) { glyphory::bench::pairs(b); });

} // namespace

int main(int argc, char** argv)
{
    makeNarration();
    return glyphory::bench::runBenchmarks(argc, argv);
}
