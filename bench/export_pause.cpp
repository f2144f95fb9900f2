// The pause/resume overhead of a tablet export's render. The export service renders the same
// request (real renderer and file steps, over the in-process link twin acknowledging at once)
// with a pause and a resume part-way, against the same request rendered without one, in turn.
// The resume follows the pause at once, so nothing is held and the whole difference is what a
// pause costs: the stopped piece finishing its movie, its trim, the next piece's start and the
// stitch of the parts. Each run renders afresh (the render cache is removed before, untimed).
// Goal: the paused render takes at most 5 % longer (cost ratio ≤ 1.05).
//
// A 10-minute lesson at 1080p by default, the size of a real lesson export;
// GLYPHORY_BENCH_PAUSE_SECONDS and GLYPHORY_BENCH_PAUSE_HEIGHT set a shorter or smaller one,
// GLYPHORY_BENCH_PAUSES the pauses per paused run (default 1, spread evenly) and GLYPHORY_BENCH_PAIRS the
// pairs (default 5).

#include "bench/ExportServiceDesk.h"
#include "core/lesson/ProjectBundle.h"
#include "core/tabletexport/ExportFileSteps.h"
#include "render/exports/DriverLessonRendering.h"

#include <QCoreApplication>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <variant>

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

struct Fixture : bench::ExportServiceDesk {
    Uuid lesson;
    int pausesMade = 0;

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
        const auto start = std::chrono::steady_clock::now();
        service->handle(request);
        while (ended == done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (link.failures.size() != failures) {
                // A request the service refuses never starts a job: say why instead of waiting.
                std::fprintf(stderr, "export_pause: the export failed: %s\n", link.failures.back().c_str());
                std::exit(1);
            }
            if (made == pauses)
                continue;
            const auto a = activity->activity(row);
            if (a && std::holds_alternative<ExportActivity::Rendering>(a->stage)
                && a->stageFraction() >= double(made + 1) / (pauses + 1)) {
                service->pause(lesson);
                service->resume(lesson);
                ++made;
            }
        }
        const double seconds = bench::secondsSince(start);
        pausesMade += made;
        return link.completes == completes + 1 && made == pauses ? seconds : -1;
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
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    bench::pairs(benchmark::RegisterBenchmark("ExportPauseOverhead", pausedRender), kPairs);
    return bench::runBenchmarks(argc, argv);
}
