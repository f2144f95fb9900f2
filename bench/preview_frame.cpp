// Single preview frames against the canvas's budget (30 fps: at most 33 ms a frame, none over
// the transport's 0.1 s tick, every request of a 10 Hz stream rendered, none dropped). No
// outside tool renders these frames, so the anchor is that physical budget.
//   full, scrub: request → delivered latency at output height 144, one request at a time
//   stream:      a request every 0.1 s for 6 s (playback without a proxy movie), scrub quality
// The lesson: a 60 s bundle written here with a 1600 × 1200 photo, photo ink and note ink.
// Prints median, p95 and max latency and the frames over 100 ms per quality, and frames/s and
// drops of the stream.

#include "core/lesson/ProjectBundle.h"
#include "preview/model/PreviewCollaborators.h"
#include "preview/model/PreviewRenderEngine.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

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

struct Fixture {
    bench::WorkFolder work { "glyphory-bench-preview" };
    std::shared_ptr<PreviewRenderEngine> engine = PreviewRenderEngine::make();

    Fixture()
    {
        const ProjectBundle bundle = ProjectBundle::create(work.path(), "Bench");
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
        const PreviewSceneResult loaded
            = buildPreviewScene(bundle.url(), RenderOptions::Orientation::landscape);
        QCoro::waitFor(engine->setScene(loaded.scene));
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::map<std::string, std::vector<double>> g_latencies; // milliseconds by quality

double renderOne(PreviewQuality quality, double t)
{
    auto& engine = *fixture().engine;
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
    auto& engine = *fixture().engine;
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
    benchmark::Shutdown();
    return 0;
}
