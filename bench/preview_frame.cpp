// Single preview frames against the canvas's budget (30 fps: at most 33 ms a frame, none over
// the transport's 0.1 s tick, every request of a 10 Hz stream rendered, none dropped). No
// outside tool renders these frames, so the anchor is that physical budget.
//   full, scrub: request → delivered latency at output height 144, one request at a time
//   stream:      a request every 0.1 s for 6 s (playback without a proxy movie), scrub quality
//   first:       per look (flat, open book, dolly, tall), the load's own work (scene build and
//                installation in a new engine) and then the first full frame and the first
//                scrub frame of that engine, as a screen showing a lesson asks for them
// The lesson: a 60 s bundle written here with a 1600 × 1200 photo, photo ink and note ink.
// Prints median, p95 and max latency and the frames over 100 ms per quality, frames/s and
// drops of the stream, and per look the load, the two first frames and load + first frame
// (the very first load of the process apart, since it also pays what a process makes once,
// with the page faults of its two frames: fresh memory is most of what a first frame pays).
// As the application does when it starts, the bench first makes what every engine shares
// (PreviewRenderEngine::prepareShared) and prints how long that took; GLYPHORY_BENCH_PREVIEW_COLD=1
// skips it, so the process's first load pays it as a lesson opened at launch would.

#include "core/lesson/ProjectBundle.h"
#include "preview/model/PreviewCollaborators.h"
#include "preview/model/PreviewRenderEngine.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include <sys/resource.h>

using namespace glyphory;
using namespace glyphory::preview;
namespace fs = std::filesystem;

namespace {

Stroke wavyStroke(const Uuid& source, Pane pane, double from, double to, double y)
{
    std::vector<StrokePoint> points;
    for (int i = 0; i < 80; ++i) {
        const double k = i / 79.0;
        points.push_back(
            StrokePoint { from + (to - from) * k, 0.1 + 0.8 * k, y + 0.03 * std::sin(k * 12), 0.5 });
    }
    Stroke s = Stroke::make(Uuid::random(), source, std::move(points), ColourRole::neutral,
        InkStyle { "pen", 0.008, 1 }, StrokeOrigin::iPadApp, false, std::move(pane));
    s.tStart = from;
    s.tEnd = to;
    return s;
}

// The looks the first-frame runs cycle through; the steady runs use the first.
struct Look {
    const char* name;
    StageStyle style;
    LessonAspect aspect;
};
constexpr Look kLooks[] = {
    { "openBook", StageStyle::openBook, LessonAspect::wide },
    { "flat", StageStyle::flat, LessonAspect::wide },
    { "dolly", StageStyle::dolly, LessonAspect::wide },
    { "tall", StageStyle::openBook, LessonAspect::tall },
};

struct Fixture {
    bench::WorkFolder work { "glyphory-bench-preview" };
    std::vector<fs::path> bundles; // by look, as kLooks
    std::shared_ptr<PreviewRenderEngine> engine; // the steady runs', loaded on first use

    Fixture()
    {
        for (const Look& look : kLooks)
            bundles.push_back(write(look));
    }

    PreviewRenderEngine& steadyEngine()
    {
        if (!engine) {
            engine = PreviewRenderEngine::make();
            const PreviewSceneResult loaded
                = buildPreviewScene(bundles.front(), RenderOptions::Orientation::landscape);
            QCoro::waitFor(engine->setScene(loaded.scene));
        }
        return *engine;
    }

    fs::path write(const Look& look) const
    {
        const ProjectBundle bundle = ProjectBundle::create(work.path(), look.name);
        QImage photo(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, qRgb(x * 255 / 1600, y * 255 / 1200, (x ^ y) & 255));
        fs::create_directories(bundle.url() / "media");
        photo.save(QString::fromStdString((bundle.url() / "media/photo.jpg").string()));
        const Uuid id = Uuid::random();
        const Uuid page = Uuid::random();
        Project p;
        p.id = Uuid::random();
        p.name = "Bench";
        p.duration = 60;
        p.stageStyle = look.style;
        p.aspect = look.aspect;
        MediaSource source { id, "media/photo.jpg" };
        source.kind = SourceKind::photo;
        p.sources = { source };
        p.sourceTimeline = std::vector<SourceShow> { { 0, id } };
        p.layout = std::vector<LayoutSample> { { 0, false, 0.62, false } };
        std::vector<Stroke> strokes;
        for (int i = 0; i < 12; ++i) {
            strokes.push_back(wavyStroke(id, PhotoPane {}, i * 5, i * 5 + 4, 0.1 + 0.07 * i));
            strokes.push_back(wavyStroke(id, NotePane { page }, i * 5 + 1, i * 5 + 5, 0.1 + 0.07 * i));
        }
        bundle.save(p, strokes, {});
        return bundle.url();
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::map<std::string, std::vector<double>> g_latencies; // milliseconds by quality

double renderOn(PreviewRenderEngine& engine, PreviewQuality quality, double t)
{
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    QEventLoop loop;
    engine.submit(t, SelfiePlacement::edgeBottomLeft, quality, [&](const std::optional<PreviewFrame>& frame) {
        if (!frame)
            std::fprintf(stderr, "preview frame failed at %.2f s\n", t);
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
    return bench::secondsSince(start);
}

double renderOne(PreviewQuality quality, double t)
{
    return renderOn(fixture().steadyEngine(), quality, t);
}

// Milliseconds of one load and its first frames, and the page faults of each frame (the
// process's, so both qualities' row pool threads count; nothing else runs meanwhile).
struct FirstFrames {
    double load = 0;
    double full = 0;
    double scrub = 0;
    long fullFaults = 0;
    long scrubFaults = 0;
};

long pageFaults()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}
std::map<std::string, std::vector<FirstFrames>> g_first; // by look, in run order
std::optional<std::pair<std::string, FirstFrames>> g_processFirst;

FirstFrames loadAndShow(const fs::path& bundle)
{
    FirstFrames r;
    const auto start = std::chrono::steady_clock::now();
    // What the model's load does before its first request: the scene built on a pool thread,
    // then installed in a new engine.
    QFuture<PreviewSceneResult> built = QtConcurrent::run(
        [bundle] { return buildPreviewScene(bundle, RenderOptions::Orientation::landscape); });
    const PreviewSceneResult loaded = built.result();
    auto engine = PreviewRenderEngine::make();
    QCoro::waitFor(engine->setScene(loaded.scene));
    r.load = bench::secondsSince(start) * 1000;
    const long before = pageFaults();
    r.full = renderOn(*engine, PreviewQuality::full, 7.3) * 1000;
    const long between = pageFaults();
    r.scrub = renderOn(*engine, PreviewQuality::scrub, 7.6) * 1000;
    r.fullFaults = between - before;
    r.scrubFaults = pageFaults() - between;
    return r;
}

void BM_PreviewFirstFrame(benchmark::State& state)
{
    auto& f = fixture();
    const int rounds = int(state.range(0));
    for (auto _ : state) {
        double seconds = 0;
        // Looks in turn, so a change in the machine's load hits every look alike.
        for (int round = 0; round < rounds; ++round)
            for (std::size_t i = 0; i < std::size(kLooks); ++i) {
                const FirstFrames r = loadAndShow(f.bundles[i]);
                seconds += (r.load + r.full + r.scrub) / 1000;
                if (!g_processFirst)
                    g_processFirst = { kLooks[i].name, r };
                else
                    g_first[kLooks[i].name].push_back(r);
            }
        state.SetIterationTime(seconds);
    }
}
// Run first: the process's first load is reported on its own.
BENCHMARK(BM_PreviewFirstFrame)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PreviewFrame(benchmark::State& state)
{
    const auto quality = state.range(0) ? PreviewQuality::full : PreviewQuality::scrub;
    auto& latencies = g_latencies[quality == PreviewQuality::full ? "full" : "scrub"];
    double t = 0;
    for (auto _ : state) {
        const double seconds = renderOne(quality, t);
        state.SetIterationTime(seconds);
        latencies.push_back(seconds * 1000);
        t = std::fmod(t + 0.7, 60); // a new time each frame, as playback asks
    }
}
BENCHMARK(BM_PreviewFrame)->Arg(1)->Arg(0)->UseManualTime()->Iterations(80)->Unit(benchmark::kMillisecond);

struct StreamResult {
    int requested = 0;
    int delivered = 0;
    int dropped = 0;
    double seconds = 0;
    double worstMs = 0;
};
StreamResult g_stream;

void BM_PreviewStream10Hz(benchmark::State& state)
{
    auto& engine = fixture().steadyEngine();
    for (auto _ : state) {
        engine.takeDroppedFrames();
        StreamResult r;
        const auto start = std::chrono::steady_clock::now();
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(100);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (r.requested == 60) {
                timer.stop();
                if (!engine.isRendering())
                    loop.quit();
                return;
            }
            const auto asked = std::chrono::steady_clock::now();
            engine.submit(r.requested * 0.1, SelfiePlacement::edgeBottomLeft, PreviewQuality::scrub,
                [&, asked](const std::optional<PreviewFrame>&) {
                    ++r.delivered;
                    r.worstMs = std::max(r.worstMs, bench::secondsSince(asked) * 1000);
                    if (r.requested == 60 && !engine.isRendering())
                        loop.quit();
                });
            ++r.requested;
        });
        timer.start();
        loop.exec();
        r.seconds = bench::secondsSince(start);
        r.dropped = engine.takeDroppedFrames();
        state.SetIterationTime(r.seconds);
        g_stream = r;
    }
}
BENCHMARK(BM_PreviewStream10Hz)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(std::llround(p * double(v.size() - 1))))];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    const bool cold = std::getenv("GLYPHORY_BENCH_PREVIEW_COLD") != nullptr;
    double preparedMs = 0;
    if (!cold) {
        const auto start = std::chrono::steady_clock::now();
        PreviewRenderEngine::prepareShared().waitForFinished();
        preparedMs = bench::secondsSince(start) * 1000;
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\nPreview frames at output height 144 (budget: at most 33 ms a frame, none over 100 ms)\n");
    for (const auto& [name, ms] : g_latencies) {
        if (ms.empty())
            continue;
        const double worst = *std::max_element(ms.begin(), ms.end());
        // Under load the percentiles swing from run to run; the count of slow frames does less.
        const auto slow = std::count_if(ms.begin(), ms.end(), [](double v) { return v > 100; });
        std::printf("  %-5s median %6.1f ms  p95 %6.1f ms  max %6.1f ms  over 100 ms %2td of %zu  %s\n",
            name.c_str(), percentile(ms, 0.5), percentile(ms, 0.95), worst, slow, ms.size(),
            percentile(ms, 0.5) <= 33 && worst <= 100 ? "within budget" : "OVER BUDGET");
    }
    if (g_stream.requested > 0)
        std::printf(
            "  10 Hz stream: %d requested, %d rendered, %d dropped, %.1f frames/s, worst %.1f ms  %s\n",
            g_stream.requested, g_stream.delivered, g_stream.dropped, g_stream.delivered / g_stream.seconds,
            g_stream.worstMs,
            g_stream.delivered == g_stream.requested && g_stream.dropped == 0 && g_stream.worstMs <= 100
                ? "every request rendered"
                : "REQUESTS DROPPED OR LATE");
    if (g_processFirst) {
        const auto& [look, r] = *g_processFirst;
        std::printf("\nFirst frames after a load (ms; load = scene build + installation in a new engine)\n");
        if (cold)
            std::printf("  shared stage overlays not made ahead (GLYPHORY_BENCH_PREVIEW_COLD)\n");
        else
            std::printf("  shared stage overlays made ahead, as the application does as it starts: %.1f\n",
                preparedMs);
        std::printf("  the process's first load (%s): load %.1f  full %.1f  scrub %.1f  load + full %.1f\n",
            look.c_str(), r.load, r.full, r.scrub, r.load + r.full);
        std::printf("    page faults: full %ld  scrub %ld\n", r.fullFaults, r.scrubFaults);
    }
    for (const Look& look : kLooks) {
        const auto it = g_first.find(look.name);
        if (it == g_first.end() || it->second.empty())
            continue;
        std::vector<double> load, full, scrub, sum;
        for (const FirstFrames& r : it->second) {
            load.push_back(r.load);
            full.push_back(r.full);
            scrub.push_back(r.scrub);
            sum.push_back(r.load + r.full);
        }
        const auto line = [](const char* what, const std::vector<double>& ms) {
            std::printf("  %-12s median %6.1f  max %6.1f", what, percentile(ms, 0.5),
                *std::max_element(ms.begin(), ms.end()));
        };
        std::printf("  %-8s (%zu loads)\n", look.name, load.size());
        line("load", load);
        std::printf("\n");
        line("first full", full);
        std::printf("  %s\n",
            percentile(full, 0.5) <= 33 && percentile(full, 1) <= 100 ? "within budget" : "OVER BUDGET");
        line("first scrub", scrub);
        std::printf("  %s\n",
            percentile(scrub, 0.5) <= 33 && percentile(scrub, 1) <= 100 ? "within budget" : "OVER BUDGET");
        line("load + full", sum);
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
