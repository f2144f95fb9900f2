// The Lessons tab over 500 lessons on disk, in-process with the software scene graph (offscreen):
// the first frame after the library's first listing reaches the grid, and the frames of a scroll
// through the whole grid, against the physical budgets of 500 ms and 16 ms a frame. The same
// window rendering an empty scene is the floor measured in the same run, and the library's scan
// of the folder is printed beside them (it runs before the grid can show anything).

#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/lesson/ProjectBundle.h"
#include "core/library/MacLessonLibrary.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "studio/screens/lessons/LessonThumbnailImages.h"
#include "studio/screens/lessons/LessonsModel.h"
#include "studio/screens/lessons/ScratchpadSave.h"
#include "studio/screens/theme/SymbolicIcons.h"
#include "support/BenchSupport.h"
#include "support/EventWait.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

// A statically linked QML plugin has to be named in the program, or the `import Glyphory.Studio`
// below may not find its types. The macro stands outside the namespaces because it refers to a
// global symbol.
Q_IMPORT_QML_PLUGIN(Glyphory_StudioPlugin)

namespace {

using namespace glyphory;
namespace fs = std::filesystem;

constexpr int kLessons = 500;

void writeLessons(const fs::path& root)
{
    fs::create_directories(root);
    for (int i = 0; i < kLessons; ++i) {
        Project p;
        p.id = Uuid::random();
        p.name = "Lesson " + std::to_string(i);
        // Creation dates lie an hour apart, so no two lessons tie when ordered by date.
        p.createdAt = Date { 700'000'000.0 + i * 3600 };
        p.duration = 30 + i % 600;
        // Lessons 0, 3, 6 and so on carry a title as well; the others have only their name.
        if (i % 3 == 0)
            p.title = "Lesson number " + std::to_string(i);
        ProjectBundle::createExactly(root, p.name).save(p, {}, {});
    }
}

bool spinUntil(const std::function<bool()>& done, int ms)
{
    return bench::waitForEvents(done, ms);
}

// Takes a copy, so sorting leaves the caller's samples in order. With an even count it returns the
// upper of the two middle values, and with none it returns 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Samples in milliseconds, kept at file level because `main` prints them after the benchmark
// function has returned. A full pass adds one scan, one first frame and one empty frame, and a
// scroll sample for each step.
struct Figures {
    std::vector<double> scan, firstFrame, scrollFrame, emptyFrame;
} g;

// Renders the window once and waits for it: the scene graph's whole frame.
double renderOnce(QQuickWindow& window)
{
    // `grabWindow` blocks until the frame is drawn and returned as an image, so the figure
    // includes reading the pixels back.
    QElapsedTimer t;
    t.start();
    const QImage image = window.grabWindow();
    benchmark::DoNotOptimize(image.constBits());
    return double(t.nsecsElapsed()) / 1e6;
}

// The lesson folder is written once, while each pass builds its own library, model, engine and
// window, so a first frame never draws on a grid filled by an earlier pass.
void LessonsTab(benchmark::State& state)
{
    // Declared first, so it is destroyed after the locals that use paths inside it.
    bench::WorkFolder work("lessons-tab");
    const fs::path root = work.path() / "Lessons";
    writeLessons(root);
    test::QuietDesktop desk;
    Defaults defaults(work.path() / "settings.ini");
    test::ManualClock clock; // the activity list's timers stay still
    ExportCalibration calibration({ defaults, clock });
    ExportActivityCenter::Options activityOptions;
    activityOptions.launcher = &desk;
    activityOptions.notificationSink = &desk;
    activityOptions.revealer = &desk;
    ExportActivityCenter activity({ calibration, clock }, activityOptions);

    for (auto _ : state) {
        MacLessonLibrary library(activity,
            [&] {
                return LibraryPlaces { { root }, work.path() / "Exports", {} };
            },
            {});
        LessonsModel model({ .library = library,
            .activity = activity,
            .revealer = desk,
            .session = { .view = [] { return SessionView {}; },
                .open = [](const fs::path&) {},
                .lastError = [] { return std::optional<std::string>(); },
                .retitleOpenLesson = {} },
            .pausePlayback = [] {},
            .showPreview = [] {},
            .thumbnails = {} });
        ScratchpadSave scratchpad;

        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        installSymbolicIcons(engine);
        installLessonThumbnailImages(engine, model.images());
        QQuickWindow window;
        window.resize(1200, 780);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Glyphory.Studio\nLessonsView { active: false }", QUrl());
        // Both objects are passed as initial properties so that they are set before the view's
        // creation completes. The cast gives null when creation fails or the root is not an item,
        // which the check below turns into a skipped benchmark.
        auto* view = qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            { { QStringLiteral("model"), QVariant::fromValue<QObject*>(&model) },
                { QStringLiteral("scratchpad"), QVariant::fromValue<QObject*>(&scratchpad) } }));
        if (!view) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        // Sets only the visual parent, which puts the view in the window's scene; it does not hand
        // over ownership.
        view->setParentItem(window.contentItem());
        view->setSize(window.size());
        window.show();
        // Taken before the scan is requested, so it is the floor the later frames are compared
        // with.
        g.emptyFrame.push_back(renderOnce(window));

        QElapsedTimer scan;
        scan.start();
        library.requestScan();
        // Waits by running the event loop. The library is new in each pass, so any count above
        // zero means this pass's scan; after 120 s the benchmark gives up.
        if (!spinUntil([&] { return library.completedScans() > 0; }, 120'000)) {
            state.SkipWithError("the scan did not finish");
            return;
        }
        g.scan.push_back(double(scan.nsecsElapsed()) / 1e6);
        const double first = renderOnce(window);
        g.firstFrame.push_back(first);
        // The library expects seconds, so 250 ms is passed as 0.25. The scan above is left out of
        // this time.
        state.SetIterationTime(first / 1000);

        auto* grid = view->findChild<QQuickItem*>(QStringLiteral("lessonsGrid"));
        if (!grid) {
            state.SkipWithError("no grid");
            return;
        }
        // The furthest the grid can scroll. If the content fits the view this is zero or less, and
        // no scroll frames are recorded.
        const double end = grid->property("contentHeight").toDouble() - grid->height();
        // Steps by 90 and stops short of `end`: with an end of 220 it draws 0, 90 and 180.
        for (double y = 0; y < end; y += 90) {
            grid->setProperty("contentY", y);
            g.scrollFrame.push_back(renderOnce(window));
        }
        // Deleted while the model, scratchpad and engine it uses are still alive; they go at the
        // end of the pass.
        delete view;
    }
}
// Manual time makes the first frame the reported figure instead of the whole pass. The fixed count
// stops the library from choosing its own number of these long passes.
BENCHMARK(LessonsTab)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Both variables must be set before Qt reads them: the platform when the application object is
    // made, the backend when the first window sets up its scene graph.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter that leaves the benchmark out, or a pass that fails early, leaves no samples.
    // `least` dereferences the smallest element, so it must not be given an empty list.
    if (g.firstFrame.empty() || g.emptyFrame.empty())
        return 0;
    const auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    std::printf(
        "%d lessons: folder scan min %.1f ms, median %.1f ms\n", kLessons, least(g.scan), median(g.scan));
    std::printf("first frame: min %.1f ms, median %.1f ms (budget 500 ms); empty window frame min %.2f ms, "
                "median %.2f ms\n",
        least(g.firstFrame), median(g.firstFrame), least(g.emptyFrame), median(g.emptyFrame));
    // Below 1 is within budget: a first frame of 250 ms gives 0.50.
    std::printf("ratio first frame/budget: min %.2f, median %.2f\n", least(g.firstFrame) / 500,
        median(g.firstFrame) / 500);
    // Checked separately, since a grid that fits its window yields first frames but no scroll
    // samples.
    if (!g.scrollFrame.empty()) {
        std::printf("scroll: %zu frames, min %.2f ms, median %.2f ms, worst %.2f ms (budget 16 ms)\n",
            g.scrollFrame.size(), least(g.scrollFrame), median(g.scrollFrame),
            *std::max_element(g.scrollFrame.begin(), g.scrollFrame.end()));
        std::printf("ratio scroll frame/budget: min %.2f, median %.2f; scroll/empty frame: median %.2f\n",
            least(g.scrollFrame) / 16, median(g.scrollFrame) / 16,
            median(g.scrollFrame) / median(g.emptyFrame));
    }
    return 0;
}
