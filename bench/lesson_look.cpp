// The lesson screen's look queue on the main thread, against MainWork's 50 ms log threshold and
// an outside anchor: one queued look change (a stage style written into a 2 MB "project.json",
// the project read back and the restyle dispatched to the preview) until the queue is idle,
// counted as CPU time of the main thread (the worker's reading and writing is not the window's
// time), run in turn with `jq -c . project.json` over the same file (its start-up taken off).

#include "core/lesson/ProjectBundle.h"
#include "preview/look/PreviewSaveQueue.h"
#include "preview/model/LessonPreviewModel.h"
#include "studio/screens/lesson/LessonLookController.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>

using namespace glyphory;
using namespace glyphory::preview;
namespace fs = std::filesystem;

namespace {

// A 60 s lesson whose project carries about 2 MB of viewport samples.
struct Fixture {
    bench::WorkFolder work { "glyphory-bench-lesson-look" };
    fs::path lesson;
    fs::path emptyJson;

    Fixture()
    {
        const ProjectBundle bundle = ProjectBundle::create(work.path(), "Look");
        Project p;
        p.id = Uuid::random();
        p.name = "Look";
        p.duration = 60;
        std::vector<ViewportSample> samples;
        samples.reserve(26000);
        for (int i = 0; i < 26000; ++i)
            samples.push_back({ i * 0.002, std::nullopt, 1 + (i % 200) * 0.01, 0.5 + (i % 7) * 0.01, 0.5 });
        p.viewport = std::move(samples);
        bundle.save(p, {}, {});
        lesson = bundle.url();
        std::printf("project.json: %.2f MB\n", double(fs::file_size(lesson / "project.json")) / 1e6);
        emptyJson = work.path() / "empty.json";
        std::ofstream(emptyJson) << "{}";
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

std::vector<double> g_mainMs;

void BM_QueuedLookChange_vs_Jq(benchmark::State& state)
{
    Fixture& f = fixture();
    LessonPreviewModel model;
    QCoro::waitFor(model.load(f.lesson, RenderOptions::Orientation::landscape, true));
    studio::LessonLookController controller(model);
    auto idle = [&] {
        QEventLoop loop;
        QObject::connect(&controller, &studio::LessonLookController::drained, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
        afterQueuedSaves().waitForFinished();
    };
    int n = 0;
    const auto ours = [&] {
        const double cpu = bench::threadCpuSeconds();
        LookChange change;
        change.look.stageStyle = n++ % 2 ? StageStyle::flat : StageStyle::dolly;
        controller.enqueue([&controller, change]() -> QCoro::Task<void> {
            QCoro::Task<void> save = controller.saveLook(change);
            co_await std::move(save);
        });
        idle();
        const double seconds = bench::threadCpuSeconds() - cpu;
        g_mainMs.push_back(seconds * 1000);
        return seconds;
    };
    const auto jq = [&] {
        return bench::commandWorkSeconds({ "jq", "-c", ".", (f.lesson / "project.json").string() },
            { "jq", "-c", ".", f.emptyJson.string() });
    };
    bench::runPairs(state,
        { "main-thread time of one queued look change, 2 MB project",
            "jq -c . of that project, less its start-up", bench::Ratio::cost, 0 },
        ours, jq);
}
BENCHMARK(BM_QueuedLookChange_vs_Jq)->Apply([](auto* b) { bench::pairs(b, 10); });

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int code = bench::runBenchmarks(argc, argv);
    if (!g_mainMs.empty()) {
        std::vector<double> ms = g_mainMs;
        std::sort(ms.begin(), ms.end());
        std::printf("\nQueued look change, main thread (budget: 50 ms)\n  min %.1f ms  median %.1f ms  max "
                    "%.1f ms  %s\n",
            ms.front(), ms[ms.size() / 2], ms.back(),
            ms[ms.size() / 2] <= 50 ? "within budget" : "OVER BUDGET");
    }
    return code;
}
