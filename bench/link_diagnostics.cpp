// The link diagnostics' first render: from the model's making (as the window's start option makes
// it) to the first frame of LinkDiagnosticsView on screen, over a link with a full round-trip
// history (120 samples) and event log (40 lines), offscreen with the software renderer. There is
// no outside program that does this: the anchor is the budget itself, the 50 ms above which the
// view logs its first render as slow. Goal: at most 1 × the budget.

#include "linkui/LinkDiagnosticsModel.h"

#include "core/support/Clock.h"

#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Glyphory_LinkUIPlugin)

using namespace glyphory;

namespace {

constexpr int kPairs = 6;
constexpr double kBudgetSeconds = 0.050;

class BusyLink final : public LinkDiagnosticsLink {
public:
    BusyLink()
    {
        for (int i = 0; i < 120; ++i)
            rtt.push_back(4 + (i % 17) * 0.7);
        for (int i = 0; i < 40; ++i)
            log.push_back((i % 9 == 0 ? "drop " : "event ") + std::to_string(i) + " on the Wi-Fi route");
        measured.rttMs = 4.2;
        measured.receivedCount = 12345;
        measured.lastSyncAt = QDateTime::currentDateTimeUtc().addSecs(-120);
    }
    LinkState state() const override { return LinkState::connected; }
    std::optional<TransportKind> activeTransport() const override { return TransportKind::wifi; }
    std::optional<std::string> peerName() const override { return "Bench Pad"; }
    LinkRole role() const override { return LinkRole::host; }
    std::map<TransportKind, LinkState> transportStates() const override
    {
        return { { TransportKind::wifi, LinkState::connected } };
    }
    LinkStats stats() const override { return measured; }
    std::deque<double> rttHistory() const override { return rtt; }
    std::deque<std::string> eventLog() const override { return log; }
    LinkManager::Mode mode() const override { return LinkManager::Mode::automatic; }
    void setMode(LinkManager::Mode) override { }
    void stop() override { }
    void start() override { }
    void runClockSync() override { }
    void sendTestBurst(int) override { }
    void setOnChange(std::function<void()>) override { }

    LinkStats measured;
    std::deque<double> rtt;
    std::deque<std::string> log;
};

// Seconds from the model's making to the view's first frame.
double firstRender()
{
    static BusyLink link;
    static QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    const auto start = std::chrono::steady_clock::now();
    LinkDiagnosticsModel model({ .link = link, .settings = settings, .clock = Clock::system() });
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(560, 900);
    view.setInitialProperties(
        { { QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&model)) } });
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Glyphory/LinkUI/LinkDiagnosticsView.qml")));
    if (view.status() != QQuickView::Ready)
        return -1;
    QEventLoop loop;
    double seconds = -1;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &loop, [&] {
        if (seconds < 0)
            seconds = bench::secondsSince(start);
        loop.quit();
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    view.show();
    loop.exec();
    return seconds;
}

void BM_LinkDiagnosticsFirstRender(benchmark::State& state)
{
    bench::runPairs(state,
        { "link diagnostics first render (120 samples, 40 events)", "the 50 ms first-render budget",
            bench::Ratio::cost, 1.0 },
        firstRender, [] { return kBudgetSeconds; });
}

BENCHMARK(BM_LinkDiagnosticsFirstRender)->Apply([](auto* b) { bench::pairs(b, kPairs); });

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    // The slow-render line of a first, cold render is not what is measured here.
    QLoggingCategory::setFilterRules(QStringLiteral("app.glyphory.studio.LinkDiagnostics=false"));
    return bench::runBenchmarks(argc, argv);
}
