// GUI-thread time of one 10 Hz tray update with the tray menu built and open: the session's
// elapsed time moves on (the "Elapsed:" item), a render reports progress through the activity
// list (the icon's ring and tooltip, and that row's menu entry), and the open menu repaints.
// Ten other rows are listed. A physical budget, since no outside tool does this job: 2 ms of
// the 100 ms between updates. Charged with this thread's processor time; rounds alternate ours
// and the budget, five pairs or more, and the summary prints the min and median ratio.

#include "bench/ExportBenchDesk.h"
#include "bench/support/BenchSupport.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/storage/MacStorage.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "studio/app/tray/MenuBarControls.h"
#include "studio/app/tray/MenuBarLabel.h"
#include "studio/app/tray/TraySession.h"
#include "testing/ManualClock.h"
#include "testing/QuietDesktop.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

namespace glyphory {
namespace {

constexpr double budgetSeconds = 0.002;

class TickingSession final : public TraySession {
public:
    bool isRecording() const override { return true; }
    double elapsed() const override { return m_elapsed; }
    void requestStartRecording() override { }
    void stopRecording() override { }
    void tick()
    {
        m_elapsed += 0.1;
        Q_EMIT elapsedChanged();
    }

private:
    double m_elapsed = 0;
};

struct Desk {
    bench::WorkFolder work { "glyphory-bench-tray" };
    Defaults defaults { work.path() / "settings.ini" };
    test::ManualClock clock { 1000 };
    ExportCalibration calibration { { defaults, clock } };
    MacStorage storage { defaults, MountTable::system() };
    test::QuietDesktop quiet;
    double rendered = 0.1;
    std::unique_ptr<ExportActivityCenter> activity;
    TickingSession session;
    QMenu menu;
    QSystemTrayIcon icon;
    std::unique_ptr<MenuBarControls> controls;
    std::unique_ptr<MenuBarLabel> label;

    Desk()
    {
        ExportActivityCenter::Options options;
        options.launcher = &quiet;
        options.notificationSink = &quiet;
        options.revealer = &quiet;
        activity = std::make_unique<ExportActivityCenter>(
            ExportActivityCenter::Environment { calibration, clock }, options);
        for (int i = 0; i < 10; ++i) {
            const std::string id = "mac:other" + std::to_string(i);
            activity->begin(id, ExportActivity::Source::mac, Uuid::random(), std::nullopt,
                "Lesson " + std::to_string(i), [] {});
        }
        activity->begin(
            "mac:render", ExportActivity::Source::mac, Uuid::random(), std::nullopt, "Backlight", [] {});
        controls = std::make_unique<MenuBarControls>(menu, session, storage, *activity, [] {});
        label = std::make_unique<MenuBarLabel>(icon, *activity);
        menu.popup(QPoint(0, 0));
        QCoreApplication::processEvents();
    }

    void update()
    {
        session.tick();
        rendered = rendered > 0.9 ? 0.1 : rendered + 0.003;
        activity->markRendering("mac:render", std::nullopt, rendered);
        clock.advance(0.1);
        QCoreApplication::processEvents(); // the open menu repaints
    }
};

Desk& desk()
{
    static Desk d;
    return d;
}

void BM_TrayUpdate(benchmark::State& state)
{
    Desk& d = desk();
    bench::Comparison c { "one 10 Hz tray update, menu open (GUI thread)", "a 2 ms budget",
        bench::Ratio::cost };
    c.goal = 1;
    bench::runPairs(state, c, bench::cpuTimed([&] { d.update(); }, 100), [] { return budgetSeconds; });
    state.counters["menu items"] = double(d.menu.actions().size());
}

BENCHMARK(BM_TrayUpdate)->Apply([](auto* b) { bench::pairs(b, 10); });

} // namespace
} // namespace glyphory

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    glyphory::desk(); // the rows and the menu are made before any timing
    return glyphory::bench::runBenchmarks(argc, argv);
}
