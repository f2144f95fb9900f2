// Start of glyphory-studio to its window on the screen, under Xvfb with a fresh HOME, against a
// bare Qt Quick window started the same way (this program run with --bare-window) in the same
// run. Goal: at most 1.5 s, and at most 2.5 times the bare window. The window counts once it is
// mapped (xdotool's visible search), which Qt does with its first frame.

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

QProcess* g_xvfb = nullptr;
QString g_display;
// One wall-clock time in seconds per iteration, kept so that main can print minimum, median and
// ratio once both benchmarks have run.
std::vector<double> g_studio, g_bare;

// Xvfb picks a free display itself and reports its number through a pipe, so a run can't collide
// with a display already in use. Returns false if the pipe can't be made or Xvfb ends without
// writing a number.
bool startXvfb()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return false;
    g_xvfb = new QProcess;
    g_xvfb->setProgram(QStringLiteral("Xvfb"));
    g_xvfb->setArguments({ QStringLiteral("-displayfd"), QString::number(fds[1]), QStringLiteral("-screen"),
        QStringLiteral("0"), QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"),
        QStringLiteral("tcp") });
    g_xvfb->setChildProcessModifier([fds] { ::close(fds[0]); });
    // The child inherits the write end at this start, so the parent may close its own copy only
    // afterwards. It must close it: otherwise the read below would never see end of file if Xvfb
    // died early.
    g_xvfb->start();
    ::close(fds[1]);
    // Xvfb writes its display number and a line feed once it accepts clients.
    std::string number;
    char c = 0;
    // Blocks until the line feed, end of file or an error; "99" and a line feed give display
    // ":99".
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    ::close(fds[0]);
    if (number.empty())
        return false;
    g_display = QStringLiteral(":") + QString::fromStdString(number);
    return true;
}

// Seconds from the start of `program` to its visible window; the process is then ended.
double timeToWindow(const QString& program, const QStringList& arguments)
{
    // Declared before the processes, so the folder is removed after they are gone.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* key : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" }) {
        const QString path = home.path() + QLatin1Char('/') + QString::fromLatin1(key);
        QDir().mkpath(path);
        env.insert(QString::fromLatin1(key), path);
    }
    env.insert(QStringLiteral("DISPLAY"), g_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Both programs draw with Qt Quick's software renderer, which keeps the graphics driver out of
    // the comparison.
    env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    // The process id passed to xdotool is known only once the process has started.
    process.waitForStarted();
    QProcess search;
    search.setProcessEnvironment(env);
    // With --sync xdotool itself waits for a match, so its exit marks the window's appearance and
    // no polling is needed here.
    search.start(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--pid"), QString::number(process.processId()) });
    search.waitForFinished(60'000);
    // Read before the kill, so that ending the process is not counted.
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (search.exitCode() != 0 || search.readAllStandardOutput().trimmed().isEmpty())
        std::fprintf(stderr, "no window seen on %s: %s\n", qPrintable(g_display),
            search.readAllStandardError().constData());
    process.kill();
    process.waitForFinished(10'000);
    return seconds;
}

QString studioPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../studio/app/glyphory-studio");
}

void Studio(benchmark::State& state)
{
    for (auto _ : state) {
        const double s = timeToWindow(studioPath(), {});
        g_studio.push_back(s);
        state.SetIterationTime(s);
    }
}
// Manual time reports only what timeToWindow measured, leaving out the making of folders and the
// ending of processes.
BENCHMARK(Studio)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BareQuickWindow(benchmark::State& state)
{
    for (auto _ : state) {
        const double s
            = timeToWindow(QCoreApplication::applicationFilePath(), { QStringLiteral("--bare-window") });
        g_bare.push_back(s);
        state.SetIterationTime(s);
    }
}
BENCHMARK(BareQuickWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Takes a copy, so sorting leaves the caller's samples in run order. Five samples give index 2,
// the middle one; an even count gives the upper of the two middle ones.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // Handled first, so the child started by BareQuickWindow neither starts another Xvfb nor runs
    // benchmarks; it shows its window until it is killed.
    if (argc == 2 && std::strcmp(argv[1], "--bare-window") == 0) {
        QGuiApplication app(argc, argv);
        QQuickView view;
        view.setColor(QColor(11, 11, 14));
        view.resize(1200, 780);
        view.show();
        return QGuiApplication::exec();
    }
    QCoreApplication app(argc, argv);
    if (!startXvfb()) {
        std::fputs("no Xvfb: nothing measured\n", stderr);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_xvfb->terminate();
    g_xvfb->waitForFinished(5000);
    // A benchmark filter can leave either list empty, and then there is no minimum to dereference.
    if (!g_studio.empty() && !g_bare.empty()) {
        const double minStudio = *std::min_element(g_studio.begin(), g_studio.end());
        const double minBare = *std::min_element(g_bare.begin(), g_bare.end());
        std::printf(
            "window start: studio min %.3f s, median %.3f s; bare Qt Quick min %.3f s, median %.3f s\n",
            minStudio, median(g_studio), minBare, median(g_bare));
        std::printf("ratio studio/bare: min %.2f, median %.2f (goal: at most 1.5 s and 2.5x)\n",
            minStudio / minBare, median(g_studio) / median(g_bare));
    }
    return 0;
}
