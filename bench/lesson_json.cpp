// Reading and writing big lesson files: a strokes.json with 450,000 points and a project.json
// with 20,000 timeline samples. The anchor is Python's json module on the same files, timed
// in the same run; peak memory of a read is measured in a child process against the file size.
//
//   bench_lesson_json                 run the benchmarks (prints ratios as counters)
//   bench_lesson_json --peak <file>   (internal) read one file and print the peak RSS in KiB

#include "core/lesson/LessonFiles.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

const fs::path& workDir()
{
    static const bench::WorkFolder dir("glyphory-bench-json");
    return dir.path();
}

std::vector<Stroke> makeStrokes(std::size_t totalPoints)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Stroke> strokes;
    const std::size_t perStroke = 300;
    double t = 0;
    for (std::size_t made = 0; made < totalPoints; made += perStroke) {
        std::vector<StrokePoint> pts;
        for (std::size_t i = 0; i < perStroke; ++i) {
            t += 0.004;
            pts.push_back({t, u(rng), u(rng), u(rng), u(rng) * 1.5, u(rng) * 6.28});
        }
        strokes.push_back(Stroke::make(Uuid::random(), Uuid::random(), std::move(pts), ColourRole::pose,
                                       InkStyle{"pk.marker", 0.004, 1, {}}, StrokeOrigin::iPadApp, false, PhotoPane{}));
    }
    return strokes;
}

Project makeProject(std::size_t samples)
{
    Project p;
    p.id = Uuid::random();
    p.name = "Bench";
    p.duration = 3600;
    MediaSource s;
    s.id = Uuid::random();
    s.path = "media/a.jpg";
    p.sources = {s};
    std::vector<ViewportSample> vp;
    std::vector<MagnifierSample> mg;
    std::vector<SourceShow> shows;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = i * 0.18;
        switch (i % 3) {
        case 0:
            vp.push_back({t, s.id, 1.5, 0.4, 0.6});
            break;
        case 1:
            mg.push_back({t, true, 0.3, 0.7, 80, 2.5});
            break;
        default:
            shows.push_back({t, s.id});
            break;
        }
    }
    p.viewport = vp;
    p.magnifier = mg;
    p.sourceTimeline = shows;
    return p;
}

const fs::path& strokesFile()
{
    static const fs::path path = [] {
        auto p = workDir() / "strokes.json";
        std::ofstream(p) << encodeStrokes(makeStrokes(450'000));
        return p;
    }();
    return path;
}

const fs::path& projectFile()
{
    static const fs::path path = [] {
        auto p = workDir() / "project.json";
        std::ofstream(p) << encodeProject(makeProject(20'000));
        return p;
    }();
    return path;
}

// Seconds Python needs to load, and to dump (sorted, indented), the file; the mean of a few runs.
std::pair<double, double> pythonSeconds(const fs::path& file)
{
    const std::string script = "import json,time,sys\n"
                               "p=sys.argv[1]\n"
                               "n=3\n"
                               "t=time.perf_counter()\n"
                               "for _ in range(n): d=json.load(open(p))\n"
                               "r=(time.perf_counter()-t)/n\n"
                               "t=time.perf_counter()\n"
                               "for _ in range(n): s=json.dumps(d,indent=2,sort_keys=True)\n"
                               "w=(time.perf_counter()-t)/n\n"
                               "print(r,w)\n";
    const auto scriptPath = workDir() / "anchor.py";
    std::ofstream(scriptPath) << script;
    const std::string cmd = "python3 " + scriptPath.string() + " " + file.string();
    double r = 0, w = 0;
    if (std::sscanf(bench::shellOutput(cmd).c_str(), "%lf %lf", &r, &w) != 2)
        return {0, 0};
    return {r, w};
}

// Peak resident memory (KiB) of a child that only reads `file`.
long childPeakKiB(const fs::path& file)
{
    const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --peak " + file.string();
    long kib = 0;
    if (std::sscanf(bench::shellOutput(cmd).c_str(), "%ld", &kib) != 1)
        return 0;
    return kib;
}

long baselineKiB()
{
    static const long base = childPeakKiB("-");  // "-": read nothing
    return base;
}

void report(benchmark::State& state, const fs::path& file, bool reading, double ourSeconds)
{
    const auto [pyRead, pyWrite] = pythonSeconds(file);
    const double anchor = reading ? pyRead : pyWrite;
    state.counters["python_s"] = anchor;
    state.counters["speed_vs_python"] = ourSeconds > 0 ? anchor / ourSeconds : 0;  // goal: >= 1
    state.counters["file_MB"] = fs::file_size(file) / 1e6;
    if (reading) {
        const long peak = childPeakKiB(file) - baselineKiB();
        state.counters["peak_over_file"] = peak * 1024.0 / fs::file_size(file);  // goal: < 4
    }
}

template<class F>
double timeIt(benchmark::State& state, F&& f)
{
    double total = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
    }
    return n ? total / n : 0;
}

void BM_ReadStrokes(benchmark::State& state)
{
    const auto text = readAll(strokesFile());
    const double s = timeIt(state, [&] { benchmark::DoNotOptimize(decodeStrokes(text)); });
    report(state, strokesFile(), true, s);
}

void BM_WriteStrokes(benchmark::State& state)
{
    const auto strokes = decodeStrokes(readAll(strokesFile()));
    const double s = timeIt(state, [&] { benchmark::DoNotOptimize(encodeStrokes(strokes)); });
    report(state, strokesFile(), false, s);
}

void BM_ReadProject(benchmark::State& state)
{
    const auto text = readAll(projectFile());
    const double s = timeIt(state, [&] { benchmark::DoNotOptimize(decodeProject(text)); });
    report(state, projectFile(), true, s);
}

void BM_WriteProject(benchmark::State& state)
{
    const auto project = decodeProject(readAll(projectFile()));
    const double s = timeIt(state, [&] { benchmark::DoNotOptimize(encodeProject(project)); });
    report(state, projectFile(), false, s);
}

BENCHMARK(BM_ReadStrokes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteStrokes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadProject)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteProject)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && std::string(argv[1]) == "--peak") {
        if (argc != 3)
            return 2;
        const fs::path file = argv[2];
        if (file != "-") {
            const auto text = readAll(file);
            if (file.filename() == "project.json")
                benchmark::DoNotOptimize(decodeProject(text));
            else
                benchmark::DoNotOptimize(decodeStrokes(text));
        }
        rusage ru{};
        ::getrusage(RUSAGE_SELF, &ru);
        std::printf("%ld\n", ru.ru_maxrss);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(workDir(), ec);
    return 0;
}
