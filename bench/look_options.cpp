// The lesson screen's look options on the main thread, in-process with the software scene graph
// (offscreen), against the physical budgets of 50 ms a click and 16 ms a frame:
// - one look-tile click: the tile's operation queued, the stage style written into a 2 MB
//   "project.json" and the saved look read back and dispatched to the preview, until the queue
//   is idle, counted as CPU time of the main thread (the worker's reading and writing is not the
//   window's time); its outside anchor, run in turn, is `jq -c .` over the same file;
// - the three tile grids (style, camera, shape) after a model change (the camera shape: the grid
//   that shows it is made again) and the next frame rendered; the anchor is the same window
//   rendering a frame with nothing changed.

#include "core/lesson/ProjectBundle.h"
#include "preview/look/PreviewSaveQueue.h"
#include "preview/model/LessonPreviewModel.h"
#include "studio/screens/lesson/LessonLookController.h"
#include "studio/screens/lesson/LessonLookOptions.h"
#include "studio/screens/theme/SymbolicIcons.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

Q_IMPORT_QML_PLUGIN(Glyphory_StudioPlugin)

using namespace glyphory;
using namespace glyphory::preview;
namespace fs = std::filesystem;

namespace {

// A 60 s lesson whose project carries about 2 MB of viewport samples.
struct Fixture {
    bench::WorkFolder work { "glyphory-bench-look-options" };
    fs::path lesson;
    fs::path emptyJson;

    Fixture()
    {
        const ProjectBundle bundle = ProjectBundle::create(work.path(), "Options");
        Project p;
        p.id = Uuid::random();
        p.name = "Options";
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

std::vector<double> g_clickMs;
std::vector<double> g_rebuildMs;

void idle(studio::LessonLookController& controller)
{
    if (controller.pending() > 0) {
        QEventLoop loop;
        QObject::connect(&controller, &studio::LessonLookController::drained, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    afterQueuedSaves().waitForFinished();
}

void BM_LookTileClick_vs_Jq(benchmark::State& state)
{
    Fixture& f = fixture();
    LessonPreviewModel model;
    QCoro::waitFor(model.load(f.lesson, RenderOptions::Orientation::landscape, true));
    studio::LessonLookController controller(model);
    studio::LessonLookOptions look;
    look.setController(&controller);
    int n = 0;
    const auto ours = [&] {
        const double cpu = bench::threadCpuSeconds();
        look.activate(n++ % 2 ? QStringLiteral("stageStyle:flat") : QStringLiteral("stageStyle:dolly"));
        idle(controller);
        const double seconds = bench::threadCpuSeconds() - cpu;
        g_clickMs.push_back(seconds * 1000);
        return seconds;
    };
    const auto jq = [&] {
        return bench::commandWorkSeconds({ "jq", "-c", ".", (f.lesson / "project.json").string() },
            { "jq", "-c", ".", f.emptyJson.string() });
    };
    bench::runPairs(state,
        { "main-thread time of one look-tile click, 2 MB project",
            "jq -c . of that project, less its start-up", bench::Ratio::cost, 0 },
        ours, jq);
}
BENCHMARK(BM_LookTileClick_vs_Jq)->Apply([](auto* b) { bench::pairs(b, 10); });

// Renders the window once and waits for it: the scene graph's whole frame.
double renderOnce(QQuickWindow& window)
{
    QElapsedTimer t;
    t.start();
    const QImage image = window.grabWindow();
    benchmark::DoNotOptimize(image.constBits());
    return double(t.nsecsElapsed()) / 1e9;
}

void BM_OptionsRebuild_vs_StillFrame(benchmark::State& state)
{
    Fixture& f = fixture();
    LessonPreviewModel model;
    QCoro::waitFor(model.load(f.lesson, RenderOptions::Orientation::landscape, true));
    studio::LessonLookController controller(model);
    studio::LessonLookOptions look;
    look.setController(&controller);

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    installSymbolicIcons(engine);
    QQuickWindow window;
    window.resize(340, 900);
    QQmlComponent component(&engine);
    // The three grids of the options column, as the column lays them out.
    component.setData(R"(import QtQuick
import QtQuick.Layouts
import Glyphory.Studio
ColumnLayout {
    required property var look
    spacing: 12
    LessonTileGrid { Layout.fillWidth: true; columns: look.aspect === "tall" ? 2 : 3; tiles: look.styleTiles }
    LessonTileGrid { Layout.fillWidth: true; columns: look.aspect === "tall" ? 3 : 4; tiles: look.cameraTiles }
    Text { text: look.shapeCaption }
    LessonTileGrid { Layout.fillWidth: true; columns: 4; tiles: look.shapeTiles; opacity: look.shapesAvailable ? 1 : 0.4 }
})",
        QUrl());
    auto* view = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
        { { QStringLiteral("look"), QVariant::fromValue<QObject*>(&look) } }));
    if (!view) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    view->setParentItem(window.contentItem());
    view->setWidth(window.width());
    window.show();
    renderOnce(window);
    // The grids are really there, and a change really makes their tiles again.
    auto tiles = [&] {
        QList<QQuickItem*> out;
        QList<QQuickItem*> stack { view };
        while (!stack.isEmpty()) {
            QQuickItem* item = stack.takeLast();
            if (item->objectName().startsWith(QStringLiteral("tile_")))
                out.append(item);
            stack.append(item->childItems());
        }
        return out;
    };
    int n = 0;
    // A real change of the model: the camera shape the shape grid shows as selected.
    auto change = [&] { model.setSelfieShape(n++ % 2 ? SelfieShape::circle : SelfieShape::square); };
    const auto before = tiles();
    change();
    const auto after = tiles();
    std::printf("tiles: %lld, made again on a shape change: %s\n", static_cast<long long>(after.size()),
        before.size() == after.size() && !before.isEmpty() && before != after ? "yes" : "NO");

    const auto ours = [&] {
        QElapsedTimer t;
        t.start();
        change();
        const QImage image = window.grabWindow();
        benchmark::DoNotOptimize(image.constBits());
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        g_rebuildMs.push_back(seconds * 1000);
        return seconds;
    };
    const auto still = [&] { return renderOnce(window); };
    bench::runPairs(state,
        { "options grids rebuilt after a model change, with their frame",
            "the same window's frame, unchanged", bench::Ratio::cost, 0 },
        ours, still);
    delete view;
}
BENCHMARK(BM_OptionsRebuild_vs_StillFrame)->Apply([](auto* b) { bench::pairs(b, 20); });

void budget(const char* what, std::vector<double> ms, double limit)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    std::printf("%s (budget: %.0f ms)\n  min %.2f ms  median %.2f ms  max %.2f ms  %s\n", what, limit,
        ms.front(), ms[ms.size() / 2], ms.back(),
        ms[ms.size() / 2] <= limit ? "within budget" : "OVER BUDGET");
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const int code = bench::runBenchmarks(argc, argv);
    std::printf("\n");
    budget("Look-tile click, main thread", g_clickMs, 50);
    budget("Options grids rebuilt after a model change", g_rebuildMs, 16);
    return code;
}
