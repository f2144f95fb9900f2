// The pause/resume overhead of a tablet export's render. The export service renders the same
// request (real renderer and file steps, over the in-process link twin acknowledging at once)
// with a pause and a resume part-way, against the same request rendered without one, in turn.
// The resume follows the pause at once, so nothing is held and the whole difference is what a
// pause costs: the stopped piece finishing its movie, its trim, the next piece's start and the
// stitch of the parts. Each run renders afresh (the render cache is removed before, untimed).
// Goal: the paused render takes at most 5 % longer (cost ratio ≤ 1.05).
//
// Beside the whole renders it compares what follows the first pause point (the paused render's
// resumed part against the same frames of the uninterrupted one), so a resumed part that is
// slower a frame shows apart from the fixed cost of the cut, trim and join.
//
// A 10-minute lesson at 1080p by default, the size of a real lesson export;
// GLYPHORY_BENCH_PAUSE_SECONDS and GLYPHORY_BENCH_PAUSE_HEIGHT set a shorter or smaller one,
// GLYPHORY_BENCH_PAUSES the pauses per paused run (default 1, spread evenly) and GLYPHORY_BENCH_PAIRS the
// pairs (default 5).
//
// Run on reserved cores (taskset -c …), the bench keeps every thread there: libx265 moves its
// pool's workers onto every core of the machine's memory node as it starts them, so without
// this the encoder, the render's slowest stage, would be timed against whatever else the
// machine runs.

#include "bench/ExportServiceDesk.h"
#include "core/lesson/ProjectBundle.h"
#include "core/tabletexport/ExportFileSteps.h"
#include "render/exports/DriverLessonRendering.h"

#include <QCoreApplication>
#include <QTimer>

extern "C" {
#include <libavutil/log.h>
}

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

using namespace glyphory;
namespace fs = std::filesystem;

namespace {

double envNumber(const char* name, double fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atof(v) : fallback;
}

const double kLessonSeconds = envNumber("GLYPHORY_BENCH_PAUSE_SECONDS", 600);
const int kHeight = int(envNumber("GLYPHORY_BENCH_PAUSE_HEIGHT", 1080));
const int kPauses = std::max(1, int(envNumber("GLYPHORY_BENCH_PAUSES", 1)));
const int kPairs = std::max(bench::kMinPairs, int(envNumber("GLYPHORY_BENCH_PAIRS", 5)));

// The cores the bench was started on, when fewer than the machine's.
std::optional<cpu_set_t> startingCores()
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0)
        return std::nullopt;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0 && CPU_COUNT(&mine) >= online)
        return std::nullopt;
    return mine;
}

// Moves back any thread of this process that has left `cores`.
void keepThreadsOn(const cpu_set_t& cores)
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return;
    while (const dirent* e = ::readdir(tasks)) {
        const pid_t tid = pid_t(std::atoi(e->d_name));
        if (tid <= 0)
            continue;
        cpu_set_t now;
        CPU_ZERO(&now);
        if (::sched_getaffinity(tid, sizeof now, &now) == 0 && !CPU_EQUAL(&now, &cores))
            ::sched_setaffinity(tid, sizeof cores, &cores);
    }
    ::closedir(tasks);
}

const std::optional<cpu_set_t> kCores = startingCores();

double processorSeconds()
{
    rusage used {};
    ::getrusage(RUSAGE_SELF, &used);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(used.ru_utime) + seconds(used.ru_stime);
}

double mean(const std::vector<double>& values)
{
    double sum = 0;
    for (const double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

struct Fixture : bench::ExportServiceDesk {
    Uuid lesson;
    int pausesMade = 0;
    // Seconds from the first pause point to videoComplete, per run, of each side.
    std::vector<double> pausedTails, uninterruptedTails;
    // Processor seconds of the whole process per run of each side: under a changing load the
    // wall clock wanders, the work done does not.
    std::vector<double> pausedWork, uninterruptedWork;

    Fixture()
        : ExportServiceDesk("glyphory-bench-exportpause")
    {
        // The sample lesson (photo, video and web page in thirds, strokes, narration), in the library.
        const fs::path ctl
            = fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools" / "glyphoryctl";
        const std::string out = bench::shellOutput("'" + ctl.string() + "' sample-lesson '" + lessons.string()
            + "' --name Paused --seconds " + std::to_string(kLessonSeconds) + " 2>/dev/null");
        const fs::path bundle = out.substr(0, out.find('\n'));
        if (bundle.empty() || !fs::exists(bundle)) {
            std::fprintf(stderr, "cannot make the sample lesson with %s\n", ctl.c_str());
            std::exit(1);
        }
        lesson = ProjectBundle(bundle).loadProject().id;

        MacExportService::Options options;
        options.renderer = std::make_shared<DriverLessonRendering>();
        options.files = standardExportFileSteps();
        startService(std::move(options));
    }

    // One request rendered afresh up to the tablet's videoComplete; with `pauses`, paused and
    // at once resumed when the render passes each of 1/(n+1) … n/(n+1). Seconds, or -1 on failure.
    double render(int pauses)
    {
        // The render cache and its fingerprint go; the last run's work folder goes by itself.
        std::error_code ignored;
        for (const auto& e : fs::directory_iterator(exports / lesson.toString(), ignored))
            if (e.is_regular_file(ignored))
                fs::remove(e.path(), ignored);
        MacExportRequestPayload request;
        request.lessonID = lesson;
        request.outputHeight = kHeight;
        request.orientation = "auto";
        const int completes = link.completes;
        const std::size_t failures = link.failures.size();
        const int done = ended;
        const std::string row = ipadActivityID(lesson);
        int made = 0;
        // Where the first pause falls; the uninterrupted run notes when it passes there too.
        const double firstPoint = 1.0 / (kPauses + 1);
        std::optional<std::chrono::steady_clock::time_point> passed;
        // The loop sleeps between events, as the application's does: a loop that polls takes a
        // core from the render it times. The tick bounds each wait; the service's progress
        // (4 Hz) and its end arrive as events anyway.
        QTimer tick;
        tick.start(20);
        const double workBefore = processorSeconds();
        const auto start = std::chrono::steady_clock::now();
        service->handle(request);
        while (ended == done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            if (kCores)
                keepThreadsOn(*kCores);
            if (link.failures.size() != failures) {
                // A request the service refuses never starts a job: say why instead of waiting.
                std::fprintf(stderr, "export_pause: the export failed: %s\n", link.failures.back().c_str());
                std::exit(1);
            }
            if (made == pauses && passed)
                continue;
            const auto a = activity->activity(row);
            if (!a || !std::holds_alternative<ExportActivity::Rendering>(a->stage))
                continue;
            if (!passed && a->stageFraction() >= firstPoint)
                passed = std::chrono::steady_clock::now();
            if (made < pauses && a->stageFraction() >= double(made + 1) / (pauses + 1)) {
                service->pause(lesson);
                service->resume(lesson);
                ++made;
            }
        }
        const double seconds = bench::secondsSince(start);
        pausesMade += made;
        if (link.completes != completes + 1 || made != pauses || !passed)
            return -1;
        (pauses > 0 ? pausedTails : uninterruptedTails).push_back(bench::secondsSince(*passed));
        (pauses > 0 ? pausedWork : uninterruptedWork).push_back(processorSeconds() - workBefore);
        return seconds;
    }
};

void pausedRender(benchmark::State& state)
{
    static Fixture f;
    char what[160];
    std::snprintf(what, sizeof what, "%g s lesson at %dp rendered with %d pause%s and resume", kLessonSeconds,
        kHeight, kPauses, kPauses == 1 ? "" : "s");
    bench::Comparison comparison { what, "the same render uninterrupted", bench::Ratio::cost, 1.05 };
    comparison.warmUp = false; // each side is a whole render; the lesson is made untimed beforehand
    bench::runPairs(
        state, comparison, [] { return f.render(kPauses); }, [] { return f.render(0); });
    state.counters["pauses"] = f.pausesMade;
    if (f.pausedTails.size() != f.uninterruptedTails.size() || f.pausedTails.empty())
        return;
    std::vector<double> ratios;
    ratios.reserve(f.pausedTails.size());
    for (std::size_t i = 0; i < f.pausedTails.size(); ++i)
        ratios.push_back(f.pausedTails[i] / f.uninterruptedTails[i]);
    std::sort(ratios.begin(), ratios.end());
    const std::size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    state.counters["after_pause_ratio_min"] = ratios.front();
    state.counters["after_pause_ratio_median"] = median;
    state.counters["processor_ratio"] = mean(f.pausedWork) / mean(f.uninterruptedWork);
    std::printf("after the first pause point: %.2fx (min %.2fx), means %.1f vs %.1f s\n", median,
        ratios.front(), mean(f.pausedTails), mean(f.uninterruptedTails));
    std::printf("processor time of a whole render: %.3fx, means %.1f vs %.1f s\n",
        mean(f.pausedWork) / mean(f.uninterruptedWork), mean(f.pausedWork), mean(f.uninterruptedWork));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    bench::pairs(benchmark::RegisterBenchmark("ExportPauseOverhead", pausedRender), kPairs);
    return bench::runBenchmarks(argc, argv);
}
