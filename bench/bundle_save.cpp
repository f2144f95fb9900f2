// Saving a long lesson (450,000 stroke points) after one new stroke, run in turn with writing the
// same bytes with `dd conv=fsync` (its process start-up taken off) in the same run. The live
// session saves every 5 s, so the save should stay close to that floor (goal: at most 1.5x).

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

void BM_SaveAfterOneNewStroke_vs_DdConvFsync(benchmark::State& state)
{
    auto& f = fixture();
    const std::vector<std::string> dd { "dd", "if=" + f.ddSource.string(), "of=" + f.ddTarget.string(),
        "bs=1M", "conv=fsync", "status=none" };
    std::uint32_t next = kStrokes;
    bench::runPairs(
        state,
        { "save after one new stroke (" + std::to_string(fs::file_size(f.ddSource) / 1000000) + " MB)",
            "dd conv=fsync of the same bytes, less its start-up", bench::Ratio::cost, 1.5,
            double(fs::file_size(f.ddSource)) },
        [&] {
            f.strokes.push_back(strokeNumbered(next++));
            const auto start = std::chrono::steady_clock::now();
            f.bundle.save(f.project, f.strokes, f.events);
            const double s = bench::secondsSince(start);
            f.strokes.pop_back();
            return s;
        },
        [&] {
            return bench::commandWorkSeconds(dd, { "dd", "if=/dev/null", "of=/dev/null", "status=none" });
        });
}

// What the cache of encoded strokes saves on each of those saves (no anchor: see bench_lesson_json).
void BM_EncodeAllStrokes(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeStrokes(f.strokes));
}

BENCHMARK(BM_SaveAfterOneNewStroke_vs_DdConvFsync)->Apply([](auto* b) { bench::pairs(b, 10); });
BENCHMARK(BM_EncodeAllStrokes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return bench::runBenchmarks(argc, argv);
}
