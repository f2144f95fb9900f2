// Main-thread time of one 10 Hz tick of a recording with the Session tab on screen: the session's
// clock moves (every tenth tick flushes the journal, every fiftieth saves the lesson), the tab's
// model writes the new running time, and the whole tab (software scene graph, offscreen) is drawn.
// A physical budget, since no outside tool does this job: 2 ms of the 100 ms between ticks.
// Charged with this thread's processor time; rounds alternate ours and the budget, and the
// summary prints the min and median ratio.
//
// The tablet's web-page window picture is measured where that code lives, not here.

#include "bench/support/BenchSupport.h"
#include "core/recording/AbandonedRecordingRecovery.h"
#include "core/storage/MacStorage.h"
#include "core/storage/MountTable.h"
#include "core/support/Defaults.h"
#include "core/support/ManualClock.h"
#include "studio/screens/session/SessionTabModel.h"
#include "studio/screens/theme/SymbolicIcons.h"
#include "studio/session/SessionController.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Glyphory_StudioPlugin)

namespace glyphory {
namespace {

constexpr double budgetSeconds = 0.002;

struct Desk {
    bench::WorkFolder work { "glyphory-bench-session-tab" };
    std::filesystem::path lessons = work.path() / "Lessons";
    Defaults defaults { work.path() / "settings.ini" };
    std::unique_ptr<MacStorage> storage;
    AbandonedRecordingRecovery recovery { [this] { return lessons; } };
    ManualClock clock { 1000 }; // the session's: one tick moves it 0.1 s
    std::int64_t ticks = 0;
    std::unique_ptr<SessionController> session;
    std::unique_ptr<SessionTabModel> model;
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> view;

    Desk()
    {
        std::filesystem::create_directories(lessons);
        defaults.setMacLessonsFolder(lessons.string());
        storage = std::make_unique<MacStorage>(defaults, MountTable::system());
        session = std::make_unique<SessionController>(SessionController::Parts {
            .defaults = defaults,
            .storage = *storage,
            .mounts = MountTable::system(),
            .clock = clock,
            .recovery = recovery,
            .marker = RecoveryMarker(work.path() / "marker.json"),
            .requestLibraryScan = {},
        });
        session->newProject();
        session->setSessionStart(clock.uptime());
        session->setRecording(true);
        model = std::make_unique<SessionTabModel>(SessionTabModel::Collaborators { .session = *session });

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        installSymbolicIcons(engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Glyphory.Studio\nSessionView {}", QUrl());
        view.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            { { QStringLiteral("model"), QVariant::fromValue<QObject*>(model.get()) } })));
        if (!view)
            qFatal("the Session tab did not load: %s", qPrintable(component.errorString()));
        window.resize(1200, 780);
        view->setParentItem(window.contentItem());
        view->setSize(QSizeF(1200, 780));
        window.show();
        QCoreApplication::processEvents();
    }

    void tick()
    {
        clock.advance(0.1);
        session->tick(++ticks);
        QCoreApplication::processEvents();
        // The redraw itself: a grab renders the whole scene, more than the dirty region a shown
        // frame repaints, so the figure errs on the high side.
        (void)window.grabWindow();
    }
};

Desk& desk()
{
    static Desk d;
    return d;
}

void BM_SessionTabTick(benchmark::State& state)
{
    Desk& d = desk();
    bench::Comparison c { "one 10 Hz recording tick, Session tab shown (main thread)", "a 2 ms budget",
        bench::Ratio::cost };
    c.goal = 1;
    bench::runPairs(state, c, bench::cpuTimed([&] { d.tick(); }, 100), [] { return budgetSeconds; });
    state.counters["elapsed text"] = d.session->elapsed();
}

BENCHMARK(BM_SessionTabTick)->Apply([](auto* b) { bench::pairs(b, 10); });

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    glyphory::desk(); // the tab is made and shown before any timing
    return glyphory::bench::runBenchmarks(argc, argv);
}
