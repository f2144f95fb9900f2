// Whole-lesson render speed: the bench minute (bench/BenchLesson.h: photos, a source video, web
// pages, note pages, about 40 strokes, three narration segments and a camera movie) rendered to
// its movie, against ffmpeg encoding as many frames of its lavfi testsrc2 with the render's own
// encoder and settings (the encoder alone; its start-up taken off), in turn in the same run,
// A B A B (at least five pairs). The summary prints per case min and median of render speed ÷
// encoder-only speed with the goal (at least 0.70 at 1080p on 8 producers); counters give the
// real-time factor and the producers' processor time a frame (composing only; goal ≤ 50 ms).
//
// Every case also prints the processor time a frame of the whole render (all its threads:
// producers, writer, encoder) and of the encoder alone, with the cores each kept busy: when the
// render keeps fewer cores busy than the machine offers it, something serialises it; when it
// keeps as many busy as the encoder alone does, its processor time a frame bounds it.
//
// With GLYPHORY_PROFILE=1 every case ends with the split of its renders' time a frame: scene,
// flat layers, planes and loupe, stage compositor, pipeline waits, colour conversion, encode.
//
// GLYPHORY_BENCH_LESSON_SECONDS (default 60), GLYPHORY_BENCH_PAIRS (5) and
// GLYPHORY_BENCH_CASES ("1080x8"; a comma list of <height>x<producers>) shorten or widen a run.
// `bench_lesson_render --make-lesson <folder>` only writes the lesson (for stills and trials).

#include "render/driver/LessonRenderer.h"
#include "render/video/RenderProfile.h"
#include "render/video/VideoWriter.h"

#include "bench/BenchLesson.h"
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace glyphory;

double envNumber(const char* name, double fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : fallback;
}

const double kLessonSeconds = envNumber("GLYPHORY_BENCH_LESSON_SECONDS", 60);
const int kPairs = std::max(bench::kMinPairs, int(envNumber("GLYPHORY_BENCH_PAIRS", 5)));

bench::WorkFolder& work()
{
    static bench::WorkFolder folder("glyphory-bench-render");
    return folder;
}

fs::path lesson()
{
    static const fs::path bundle = bench::makeBenchLesson(work().path() / "lessons", kLessonSeconds);
    return bundle;
}

struct Case {
    int height;
    int workers;
};

std::vector<Case> cases()
{
    const char* text = std::getenv("GLYPHORY_BENCH_CASES");
    std::stringstream in(text && *text ? text : "1080x8");
    std::vector<Case> list;
    std::string item;
    while (std::getline(in, item, ',')) {
        Case c {};
        if (std::sscanf(item.c_str(), "%dx%d", &c.height, &c.workers) == 2 && c.height > 0 && c.workers > 0)
            list.push_back(c);
    }
    return list;
}

const std::vector<Case> kCases = cases();

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string load()
{
    double avg[3] = {};
    if (getloadavg(avg, 3) != 3)
        return "load unknown";
    char text[64];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", avg[0], avg[1], avg[2]);
    return text;
}

// ffmpeg's command for `frames` frames of testsrc2 through the render's own encoder settings.
std::vector<std::string> encoderCommand(int height, int frames, const fs::path& out)
{
    const WriterCanvas canvas { 1920, 1080, 30, double(height) / 1080 };
    static const bool hevc = VideoWriter::supportsHEVC(1920, 1080, 30, 1);
    const VideoSettings s = videoSettings(hevc ? WriterKind::hevc : WriterKind::h264, canvas);
    std::vector<std::string> args { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
        "testsrc2=size=" + std::to_string(s.width) + "x" + std::to_string(s.height) + ":rate=30", "-frames:v",
        std::to_string(frames), "-c:v", s.encoder, "-pix_fmt", s.pixelFormat, "-b:v",
        std::to_string(s.averageBitRate), "-g", std::to_string(s.maxKeyFrameInterval), "-bf", "0",
        "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709" };
    if (!s.profile.empty())
        args.insert(args.end(), { "-profile:v", s.profile });
    if (!s.preset.empty())
        args.insert(args.end(), { "-preset", s.preset });
    if (s.encoder == "libx265")
        args.insert(args.end(), { "-x265-params", "log-level=error:open-gop=0" });
    args.push_back(out.string());
    return args;
}

// The profile split of what the renders of one case gathered, in milliseconds a frame.
void printSplit(const std::string& label, double frames)
{
    if (!RenderProfile::enabled() || frames <= 0)
        return;
    const auto table = RenderProfile::take();
    const auto sum = [&](std::initializer_list<const char*> names) {
        double seconds = 0;
        for (const char* name : names)
            if (auto it = table.find(name); it != table.end())
                seconds += it->second.seconds;
        return seconds * 1000 / frames;
    };
    const double planesAndLoupe = sum({ "flat: stroke planes", "flat: loupe" });
    std::printf(
        "\nprofile split, %s, ms a frame (producer and writer threads; %s)\n", label.c_str(), load().c_str());
    std::printf("  scene               %7.2f\n", sum({ "scene frame" }));
    std::printf(
        "  flat layers         %7.2f  (without planes and loupe)\n", sum({ "flat layers" }) - planesAndLoupe);
    std::printf("  planes and loupe    %7.2f\n", planesAndLoupe);
    std::printf("  stage compositor    %7.2f\n", sum({ "stage render" }));
    std::printf(
        "  pipeline waits      %7.2f  (producers %.2f, writer for frames %.2f, writer for encoder %.2f)\n",
        sum({ "pipeline: producer wait", "pipeline: writer wait", "encode wait" }),
        sum({ "pipeline: producer wait" }), sum({ "pipeline: writer wait" }), sum({ "encode wait" }));
    std::printf(
        "  colour conversion   %7.2f\n", sum({ "writer: colour conversion", "producer: colour conversion" }));
    std::printf("  encode              %7.2f  (encoder thread, wall)\n", sum({ "writer: encode" }));
    std::printf(
        "  composing cpu       %7.2f  (producers' processor time; goal <= 50)\n", sum({ "producer cpu" }));
    for (const auto& [stage, entry] : table)
        std::printf("    %-28s %9.3f s / %lld calls\n", stage.c_str(), entry.seconds, (long long)entry.calls);
    std::fflush(stdout);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

// Per pair: processor seconds a frame and cores kept busy (processor ÷ wall seconds).
struct CpuUse {
    std::vector<double> perFrame;
    std::vector<double> cores;
    void add(double cpu, double wall, double frames)
    {
        if (frames > 0 && wall > 0) {
            perFrame.push_back(cpu / frames);
            cores.push_back(cpu / wall);
        }
    }
};

void printCpuUse(const std::string& label, const CpuUse& render, const CpuUse& anchor)
{
    std::printf("\nprocessor time, %s (medians of the pairs; %s): render %.1f ms a frame on %.2f cores busy, "
                "encoder alone %.1f ms a frame on %.2f cores busy\n",
        label.c_str(), load().c_str(), median(render.perFrame) * 1000, median(render.cores),
        median(anchor.perFrame) * 1000, median(anchor.cores));
    std::fflush(stdout);
}

void BM_LessonRender_vs_EncoderOnly(benchmark::State& state)
{
    const Case c = kCases[size_t(state.range(0))];
    const std::string label = std::to_string(c.height) + "p, " + std::to_string(c.workers) + " producers";
    state.SetLabel(label + ", " + load());
    const fs::path bundle = lesson();
    double lessonSeconds = 0, renderSeconds = 0, framesRendered = 0;
    bench::Comparison comparison { "lesson render " + label,
        "ffmpeg encoding as many testsrc2 frames with the render's encoder settings", bench::Ratio::speed,
        c.height == 1080 && c.workers == 8 ? 0.7 : 0 };
    comparison.items = 1;
    comparison.itemsName = "frames";
    comparison.warmUp = false;
    int64_t frames = 0;
    CpuUse renderCpu, anchorCpu;
    RenderProfile::take(); // nothing from an earlier case
    bench::runPairs(
        state, comparison,
        [&] {
            RenderOptions o = RenderOptions::make(work().path() / "render");
            o.outputHeight = c.height;
            o.workerCount = c.workers;
            const double start = now();
            const double cpuStart = bench::processCpuSeconds();
            const RenderReport report = LessonRenderer::render(bundle, o);
            const double elapsed = now() - start;
            renderCpu.add(bench::processCpuSeconds() - cpuStart, elapsed, double(report.frames));
            lessonSeconds += report.durationS;
            renderSeconds += elapsed;
            framesRendered += double(report.frames);
            frames = report.frames;
            return report.frames > 0 ? elapsed : -1;
        },
        [&] {
            const fs::path out = work().path() / "anchor.mp4";
            // Its start-up is measured once, before the processor time is read.
            bench::startupSeconds(encoderCommand(c.height, 1, out));
            const double cpuStart = bench::childrenCpuSeconds();
            const double seconds = bench::commandWorkSeconds(
                encoderCommand(c.height, int(frames), out), encoderCommand(c.height, 1, out));
            if (seconds > 0)
                anchorCpu.add(bench::childrenCpuSeconds() - cpuStart, seconds, double(frames));
            fs::remove(out);
            return seconds;
        });
    if (renderSeconds > 0)
        state.counters["realtime_factor"] = lessonSeconds / renderSeconds;
    if (framesRendered > 0)
        state.counters["fps"] = framesRendered / renderSeconds;
    printCpuUse(label, renderCpu, anchorCpu);
    printSplit(label, framesRendered);
}

BENCHMARK(BM_LessonRender_vs_EncoderOnly)->DenseRange(0, int(kCases.size()) - 1)->Apply([](auto* b) {
    bench::pairs(b, kPairs);
});

} // namespace

int main(int argc, char** argv)
{
    av_log_set_level(AV_LOG_ERROR);
    // "--make-lesson <folder>": only write the bench lesson there (for stills and encoder trials).
    if (argc == 3 && std::string(argv[1]) == "--make-lesson") {
        std::printf("%s\n", bench::makeBenchLesson(argv[2], kLessonSeconds).c_str());
        return 0;
    }
    RenderProfile::keepForCaller(true);
    QCoreApplication app(argc, argv); // the render watchdog's timers run on Qt's event loops
    return bench::runBenchmarks(argc, argv);
}
