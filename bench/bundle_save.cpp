// Saving a long lesson (450,000 stroke points) after one new stroke, against writing the same
// bytes with `dd conv=fsync` in the same run. The live session saves every 5 s, so the save
// should stay close to that floor (goal: at most 1.5x).

#include "core/lesson/LessonFiles.h"
#include "core/lesson/ProjectBundle.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

constexpr std::size_t kStrokes = 1500;
constexpr std::size_t kPointsEach = 300; // 450,000 points

Uuid numbered(std::uint32_t n)
{
    Uuid u;
    for (int i = 0; i < 4; ++i)
        u.bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    u.bytes[6] = 0x40;
    u.bytes[8] = 0x80;
    return u;
}

Stroke strokeNumbered(std::uint32_t n)
{
    std::vector<StrokePoint> pts;
    pts.reserve(kPointsEach);
    const double t0 = n * 0.8;
    for (std::size_t i = 0; i < kPointsEach; ++i) {
        const double k = static_cast<double>(i);
        pts.push_back({ t0 + k / 240.0, 100.0 + k * 1.37 + n % 17, 250.0 + k * 0.91, 0.2 + (i % 50) / 70.0,
            1.1 + (i % 7) * 0.01, 0.3 + (i % 11) * 0.02 });
    }
    return Stroke::make(numbered(n), numbered(1u << 30), std::move(pts), ColourRole::lightDirection,
        InkStyle { "com.apple.ink.pen", 3.5, 1, std::nullopt }, StrokeOrigin::iPadApp, false, PhotoPane {});
}

struct Fixture {
    bench::WorkFolder work { "glyphory-bench" };
    fs::path folder = work.path();
    ProjectBundle bundle { fs::path() };
    Project project;
    std::vector<Stroke> strokes;
    std::vector<InputEvent> events;
    fs::path ddSource;
    fs::path ddTarget;

    Fixture()
    {
        bundle = ProjectBundle::create(folder, "Bench");
        project = bundle.loadProject();
        project.duration = kStrokes * 0.8;
        for (std::uint32_t n = 0; n < kStrokes; ++n)
            strokes.push_back(strokeNumbered(n));
        for (int i = 0; i < 200; ++i)
            events.push_back(InputEvent { i * 0.5, InputEvent::Kind::move, 10.0 + i, 20.0 + i, 0, 0,
                std::nullopt, std::nullopt, false });
        bundle.save(project, strokes, events); // the saves before the measured one
        // The same bytes as one save with one more stroke, for dd.
        auto withOne = strokes;
        withOne.push_back(strokeNumbered(kStrokes));
        ddSource = folder / "dd-source";
        ddTarget = folder / "dd-target";
        std::ofstream out(ddSource, std::ios::binary);
        out << encodeProject(project) << encodeStrokes(withOne) << encodeEvents(events);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

double g_saveSeconds = 0;
double g_ddSeconds = 0;

void BM_SaveAfterOneNewStroke(benchmark::State& state)
{
    auto& f = fixture();
    std::uint32_t next = kStrokes;
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.strokes.push_back(strokeNumbered(next++));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        f.bundle.save(f.project, f.strokes, f.events);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        f.strokes.pop_back();
        state.ResumeTiming();
    }
    g_saveSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(f.ddSource)));
}

void BM_DdConvFsync(benchmark::State& state)
{
    auto& f = fixture();
    std::vector<std::string> args { "dd", "if=" + f.ddSource.string(), "of=" + f.ddTarget.string(), "bs=1M",
        "conv=fsync", "status=none" };
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ran = bench::runProgram(args);
        total += bench::secondsSince(start);
        if (!ran) {
            state.SkipWithError("dd failed");
            return;
        }
    }
    g_ddSeconds = total / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(f.ddSource)));
}

// What the cache of encoded strokes saves on each of those saves.
void BM_EncodeAllStrokes(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeStrokes(f.strokes));
}

BENCHMARK(BM_SaveAfterOneNewStroke)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DdConvFsync)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncodeAllStrokes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_saveSeconds > 0 && g_ddSeconds > 0) {
        std::printf("\nsave after one new stroke: %.1f ms; dd conv=fsync of the same %.1f MB: %.1f ms; ratio "
                    "%.2f (goal <= 1.5)\n",
            g_saveSeconds * 1e3, static_cast<double>(fs::file_size(fixture().ddSource)) / 1e6,
            g_ddSeconds * 1e3, g_saveSeconds / g_ddSeconds);
    }
    return 0;
}
