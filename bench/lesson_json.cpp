// Reading and writing big lesson files: a strokes.json with 450,000 points and a project.json
// with 20,000 timeline samples, each run in turn with an anchor on the same file in this run:
// simdjson's own DOM parse (reading strokes), RapidJSON's pretty writer writing the same document
// (writing strokes), Python's json timed inside the interpreter (project, and strokes read).
// Goals: strokes.json read at 250 MB/s and written at 200 MB/s or more; project.json at least as
// fast as Python. Peak memory of a read is measured in a child process against the file size
// (goal: under 4x).
//
//   bench_lesson_json                 run the benchmarks
//   bench_lesson_json --peak <file>   (internal) read one file and print the peak RSS in KiB

#include "core/lesson/LessonFiles.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <simdjson.h>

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

// Copies the whole file through a string stream, byte for byte because the file is opened in
// binary mode. A file that cannot be opened gives an empty string, not an error. The stream's
// buffer and the returned copy exist together for a moment, which counts in the peak that a
// `--peak` child reports.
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

// Builds whole strokes of 300 points, so `totalPoints` is rounded up to a multiple of 300: 450,000
// gives 1,500 strokes, while 301 would give 600 points. The fixed seed repeats the point values
// from run to run; the ids are random and differ.
std::vector<Stroke> makeStrokes(std::size_t totalPoints)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Stroke> strokes;
    const std::size_t perStroke = 300;
    // Declared outside the loop so that time keeps rising from one stroke to the next; 450,000
    // steps of 0.004 end at about 1,800.
    double t = 0;
    for (std::size_t made = 0; made < totalPoints; made += perStroke) {
        std::vector<StrokePoint> pts;
        for (std::size_t i = 0; i < perStroke; ++i) {
            t += 0.004;
            pts.push_back({ t, u(rng), u(rng), u(rng), u(rng) * 1.5, u(rng) * 6.28 });
        }
        strokes.push_back(Stroke::make(Uuid::random(), Uuid::random(), std::move(pts), ColourRole::pose,
            InkStyle { "pk.marker", 0.004, 1, {} }, StrokeOrigin::iPadApp, false, PhotoPane {}));
    }
    return strokes;
}

// Deals the samples in turn to three lists, each of which stays in time order because `i` only
// grows. 20,000 samples give 6,667 viewport, 6,667 magnifier and 6,666 source entries.
Project makeProject(std::size_t samples)
{
    Project p;
    p.id = Uuid::random();
    p.name = "Bench";
    p.duration = 3600;
    MediaSource s;
    s.id = Uuid::random();
    s.path = "media/a.jpg";
    p.sources = { s };
    std::vector<ViewportSample> vp;
    std::vector<MagnifierSample> mg;
    std::vector<SourceShow> shows;
    for (std::size_t i = 0; i < samples; ++i) {
        // With 20,000 samples the last time is 19,999 * 0.18 = 3,599.82, just inside the duration
        // of 3,600. A larger count needs a smaller step or a longer duration to stay inside it.
        const double t = i * 0.18;
        switch (i % 3) {
        case 0:
            vp.push_back({ t, s.id, 1.5, 0.4, 0.6 });
            break;
        case 1:
            mg.push_back({ t, true, 0.3, 0.7, 80, 2.5 });
            break;
        default:
            shows.push_back({ t, s.id });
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
    // Generated on the first call only and shared by the later benchmarks, which call this before
    // their timed part starts.
    static const fs::path path = [] {
        auto p = workDir() / "strokes.json";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before anyone can read it.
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

// Python's json on a file, timed inside the interpreter: one load, or one dump (sorted,
// indented) of what it loaded.
double pythonSeconds(const fs::path& file, bool reading)
{
    // In "w" mode the second timing replaces the first, so the load is not counted and `dumps`
    // only builds a string in memory. In "r" mode the time includes opening and reading the file.
    static const std::string script = "import json,sys,time\n"
                                      "p=sys.argv[1]\n"
                                      "t=time.perf_counter()\n"
                                      "d=json.load(open(p))\n"
                                      "r=time.perf_counter()-t\n"
                                      "if sys.argv[2]=='w':\n"
                                      "    t=time.perf_counter()\n"
                                      "    s=json.dumps(d,indent=2,sort_keys=True)\n"
                                      "    r=time.perf_counter()-t\n"
                                      "print(r)\n";
    return bench::pythonWorkSeconds(script, { file.string(), reading ? "r" : "w" });
}

// Peak resident memory (KiB) of a child that only reads `file`.
long childPeakKiB(const fs::path& file)
{
    // The parent's pid is spelled out because `/proc/self` would name the shell that runs the
    // command, not this program.
    const std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe --peak " + file.string();
    long kib = 0;
    if (std::sscanf(bench::shellOutput(cmd).c_str(), "%ld", &kib) != 1)
        return 0;
    return kib;
}

// Peak of a child that starts and exits without reading a file, measured once and kept for the
// later calls.
long baselineKiB()
{
    static const long base = childPeakKiB("-"); // "-": read nothing
    return base;
}

void peakCounter(benchmark::State& state, const fs::path& file)
{
    // Taking off the baseline leaves what the read itself added, without the program's own
    // start-up memory.
    const long peak = childPeakKiB(file) - baselineKiB();
    // The peak is in KiB and the file size in bytes: 300,000 KiB over a file of 100,000,000 bytes
    // gives 3.07.
    state.counters["peak_over_file"] = peak * 1024.0 / double(fs::file_size(file)); // goal: < 4
}

void BM_ReadStrokes_vs_SimdjsonDom(benchmark::State& state)
{
    const auto text = readAll(strokesFile());
    // simdjson needs spare bytes after the end of its input. This padded copy is made outside the
    // timed part, so the anchor does not pay for it.
    const simdjson::padded_string padded(text);
    // Kept across the rounds so that the parser can reuse its buffers instead of allocating them
    // each time.
    simdjson::dom::parser parser;
    bench::Comparison c { "strokes.json read (" + std::to_string(text.size() / 1000000) + " MB)",
        "simdjson's own DOM parse", bench::Ratio::cost, 0, double(text.size()), 250 };
    bench::runPairs(
        state, c, bench::timed([&] { benchmark::DoNotOptimize(decodeStrokes(text)); }), bench::timed([&] {
            simdjson::dom::element doc;
            // A failed parse stops the program, since its short time would otherwise enter the
            // comparison as a result.
            if (parser.parse(padded).get(doc) != simdjson::SUCCESS)
                std::abort();
            benchmark::DoNotOptimize(doc);
        }));
    peakCounter(state, strokesFile());
}

void BM_WriteStrokes_vs_RapidJsonWriter(benchmark::State& state)
{
    const auto text = readAll(strokesFile());
    const auto strokes = decodeStrokes(text);
    // Parsed once before the timing, so the anchor is charged only for walking the finished
    // document and writing it.
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    bench::Comparison c { "strokes.json write (" + std::to_string(text.size() / 1000000) + " MB)",
        "RapidJSON's pretty writer writing the same document", bench::Ratio::cost, 0, double(text.size()),
        200 };
    bench::runPairs(
        state, c, bench::timed([&] { benchmark::DoNotOptimize(encodeStrokes(strokes)); }), bench::timed([&] {
            // A new buffer in each round keeps the cost of growing the output inside the measured
            // time.
            rapidjson::StringBuffer buffer;
            rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
            writer.SetIndent(' ', 2);
            document.Accept(writer);
            benchmark::DoNotOptimize(buffer.GetString());
        }));
}

void BM_ReadProject_vs_Python(benchmark::State& state)
{
    const auto text = readAll(projectFile());
    // The Python side is not wrapped in `bench::timed`: it returns seconds taken inside the
    // interpreter, and timing the call would add the interpreter's start-up.
    bench::runPairs(state,
        { "project.json read (20,000 samples)", "Python's json.load", bench::Ratio::speed, 1,
            double(text.size()) },
        bench::timed([&] { benchmark::DoNotOptimize(decodeProject(text)); }),
        [&] { return pythonSeconds(projectFile(), true); });
    peakCounter(state, projectFile());
}

void BM_WriteProject_vs_Python(benchmark::State& state)
{
    const auto text = readAll(projectFile());
    // Decoded from the file, so both sides write the same content that Python loads.
    const auto project = decodeProject(text);
    bench::runPairs(state,
        { "project.json write (20,000 samples)", "Python's json.dumps (sorted, indented)",
            bench::Ratio::speed, 1, double(text.size()) },
        bench::timed([&] { benchmark::DoNotOptimize(encodeProject(project)); }),
        [&] { return pythonSeconds(projectFile(), false); });
}

void BM_ReadStrokes_vs_Python(benchmark::State& state)
{
    const auto text = readAll(strokesFile());
    bench::runPairs(state,
        { "strokes.json read", "Python's json.load", bench::Ratio::speed, 1, double(text.size()) },
        bench::timed([&] { benchmark::DoNotOptimize(decodeStrokes(text)); }),
        [&] { return pythonSeconds(strokesFile(), true); });
}

BENCHMARK(BM_ReadStrokes_vs_SimdjsonDom)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_WriteStrokes_vs_RapidJsonWriter)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_ReadStrokes_vs_Python)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_ReadProject_vs_Python)->Apply([](auto* b) { bench::pairs(b); });
BENCHMARK(BM_WriteProject_vs_Python)->Apply([](auto* b) { bench::pairs(b); });

} // namespace

int main(int argc, char** argv)
{
    // Handled before the benchmark runner starts, so the child prints nothing but the number that
    // `childPeakKiB` scans.
    if (argc >= 2 && std::string(argv[1]) == "--peak") {
        if (argc != 3)
            return 2;
        const fs::path file = argv[2];
        if (file != "-") {
            const auto text = readAll(file);
            // The file name picks the decoder, and other names are read as strokes. Renaming the
            // file in `projectFile` therefore needs the same change here.
            if (file.filename() == "project.json")
                benchmark::DoNotOptimize(decodeProject(text));
            else
                benchmark::DoNotOptimize(decodeStrokes(text));
        }
        rusage ru {};
        ::getrusage(RUSAGE_SELF, &ru);
        // `ru_maxrss` is the highest value over the life of the process, in KiB on Linux, so
        // memory already freed by the decode still counts.
        std::printf("%ld\n", ru.ru_maxrss);
        return 0;
    }
    return bench::runBenchmarks(argc, argv);
}
