// The structured export's two heavy steps, each against an outside anchor in the same run,
// project and anchor interleaved (A B A B …) so that machine noise hits both alike:
//  - mapping and encoding a lesson of 5,000 strokes × 200 points, against `jq -c -S .` on the
//    document it produced (sorting and compacting the same JSON). Goal: faster than jq.
//  - joining 1 hour of narration in 20 AAC segments into narration.wav, against ffmpeg's concat
//    demuxer writing the same 48 kHz mono 16-bit WAV. Goal: within 1.5x, with bounded memory.
// Anchors are timed without their start-up: the same command on a tiny input is measured first
// and its fastest time subtracted. The summary prints the min and median ratio with the goal.

#include "bench/support/BenchSupport.h"
#include "export/structured/NarrationJoiner.h"
#include "export/structured/SPVMapper.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPairs = 5;

bench::WorkFolder& work()
{
    static bench::WorkFolder folder("glyphory-bench-spv");
    return folder;
}

std::vector<std::string>& notes()
{
    static std::vector<std::string> n;
    return n;
}

// The kB figure of one line of /proc/self/status ("VmHWM", "VmRSS").
long statusKB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key) + 1);
    return 0;
}

// --- joining ------------------------------------------------------------------------------

void BM_JoinHourOfNarration(benchmark::State& state)
{
    const fs::path bundle = work().path() / "Join.glyphory";
    fs::create_directories(bundle / "audio");
    constexpr int kSegments = 20;
    constexpr double kSegmentSeconds = 180;
    // One 3-minute narration-like AAC file (a voice band tone under noise), copied 20 times.
    const fs::path first = bundle / "audio/segment-0.m4a";
    if (!bench::runProgram(
            { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                "aevalsrc=exprs=0.2*sin(2*PI*(180+40*sin(2*PI*0.7*t))*t)*(0.6+0.4*sin(2*PI*3*t))"
                "+0.01*(random(0)-0.5):s=48000:d="
                    + std::to_string(kSegmentSeconds),
                "-c:a", "aac", "-b:a", "96k", first.string() },
            true)) {
        state.SkipWithError("ffmpeg could not make the narration");
        return;
    }
    std::vector<AudioSegment> segments;
    std::ofstream list(work().path() / "concat.txt");
    for (int i = 0; i < kSegments; ++i) {
        const std::string name = "audio/segment-" + std::to_string(i) + ".m4a";
        if (i > 0)
            fs::copy_file(first, bundle / name, fs::copy_options::overwrite_existing);
        segments.push_back({ name, i * kSegmentSeconds });
        list << "file '" << (bundle / name).string() << "'\n";
    }
    list.close();
    std::ofstream tinyList(work().path() / "tiny.txt");
    tinyList << "file '" << first.string() << "'\nduration 0.05\n";
    tinyList.close();

    const double seconds = kSegments * kSegmentSeconds;
    const fs::path ours = work().path() / "narration.wav";
    const fs::path theirs = work().path() / "ffmpeg.wav";
    const auto ffmpeg = [&](const fs::path& listFile, const std::vector<std::string>& limit) {
        std::vector<std::string> args { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe",
            "0", "-i", listFile.string() };
        args.insert(args.end(), limit.begin(), limit.end());
        args.insert(args.end(), { "-ac", "1", "-ar", "48000", "-c:a", "pcm_s16le", theirs.string() });
        return args;
    };
    long peakKB = 0;
    bench::runPairs(
        state,
        { "join 1 h in 20 AAC segments", "ffmpeg concat to the same WAV, start-up taken off",
            bench::Ratio::cost, 1.5 },
        [&] {
            fs::remove(ours);
            std::ofstream("/proc/self/clear_refs") << "5"; // restart the peak-memory mark
            const long before = statusKB("VmRSS:");
            const auto t = Clock::now();
            NarrationJoiner::join(segments, bundle, ours, 0, seconds);
            const double s = bench::secondsSince(t);
            peakKB = std::max(peakKB, statusKB("VmHWM:") - before);
            return s;
        },
        [&] {
            return bench::commandWorkSeconds(ffmpeg(work().path() / "concat.txt", {}),
                ffmpeg(work().path() / "tiny.txt", { "-t", "0.05" }));
        });
    const auto size = [](const fs::path& f) { return (unsigned long long)fs::file_size(f); };
    char line[256];
    std::snprintf(line, sizeof line,
        "join: %.0f s of narration, narration.wav %llu bytes (ffmpeg's %llu); peak memory growth %ld KiB "
        "(the whole time line would be %.0f MiB)",
        seconds, size(ours), size(theirs), peakKB, seconds * 48000 * 4 / 1048576.0);
    notes().push_back(line);
    fs::remove(ours);
    fs::remove(theirs);
}

// --- mapping and encoding -------------------------------------------------------------------

SPVMapInput bigLesson()
{
    constexpr int kStrokes = 5000;
    constexpr int kPoints = 200;
    SPVMapInput in;
    in.project.name = "Benchmark lesson";
    in.project.duration = 3600;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int s = 0; s < 4; ++s) {
        MediaSource m { Uuid::random(), "media/photo-" + std::to_string(s) + ".jpg" };
        m.kind = SourceKind::photo;
        in.project.sources.push_back(m);
        in.photoPixelSizes[m.id] = SizeF { 4032, 3024 };
    }
    const Uuid page = Uuid::random();
    in.strokes.reserve(kStrokes);
    for (int i = 0; i < kStrokes; ++i) {
        Stroke st;
        st.id = Uuid::random();
        st.sourceID = in.project.sources[std::size_t(i % 4)].id;
        if (i % 10 == 9)
            st.pane = NotePane { page };
        st.style = InkStyle { "com.apple.ink.pen", 0.004, 1, std::nullopt };
        st.colourRole = ColourRole(i % 7);
        const double t0 = i * 0.7;
        double x = unit(rng), y = unit(rng);
        st.points.reserve(kPoints);
        for (int k = 0; k < kPoints; ++k) {
            // Pen samples 1/60 s apart that keep moving: decimation keeps nearly all of them.
            x += 0.002 * (unit(rng) + 0.2);
            y += 0.002 * (unit(rng) - 0.5);
            st.points.push_back(StrokePoint { t0 + k / 60.0, x, y, 0.3 + 0.4 * unit(rng), 1.2, 0.5 });
        }
        st.tStart = st.points.front().t;
        st.tEnd = st.points.back().t;
        in.strokes.push_back(std::move(st));
    }
    return in;
}

void BM_MapAndEncode5000x200(benchmark::State& state)
{
    const SPVMapInput input = bigLesson();
    const fs::path document = work().path() / "glyphory.spv.v1_1.json";
    {
        const std::string bytes = SPVMapper::encode(SPVMapper::map(input).document);
        std::ofstream(document, std::ios::binary) << bytes;
        char line[160];
        std::snprintf(line, sizeof line, "map+encode: document of %zu bytes", bytes.size());
        notes().push_back(line);
    }
    const fs::path tiny = work().path() / "tiny.json";
    std::ofstream(tiny) << "{\"b\":1,\"a\":[2]}";
    std::size_t sink = 0;
    bench::runPairs(state,
        { "map + encode 5,000 x 200", "jq -c -S . on the document, start-up taken off", bench::Ratio::cost,
            1.0 },
        bench::timed([&] {
            const SPVMapResult result = SPVMapper::map(input);
            sink += SPVMapper::encode(result.document).size();
        }),
        [&] {
            return bench::commandWorkSeconds(
                { "jq", "-c", "-S", ".", document.string() }, { "jq", "-c", "-S", ".", tiny.string() });
        });
    benchmark::DoNotOptimize(sink);
}

BENCHMARK(BM_JoinHourOfNarration)->Apply([](auto* b) { bench::pairs(b, kPairs); });
BENCHMARK(BM_MapAndEncode5000x200)->Apply([](auto* b) { bench::pairs(b, kPairs); });

} // namespace

int main(int argc, char** argv)
{
    const int rc = bench::runBenchmarks(argc, argv);
    for (const auto& n : notes())
        std::printf("%s\n", n.c_str());
    return rc;
}
