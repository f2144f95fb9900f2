// SIGTERM to the end of glyphory-studio while it records, against the recording's final save in
// the same run: the application logs when the quit is deferred and when the save that ends the
// recording has answered (process-relative times through QT_MESSAGE_PATTERN), so each run gives
// both the save's time and everything the quit adds beyond it. Goal: the exit at most 1 s after
// the final save. Offscreen, a fresh HOME each run, one second of recording before the signal.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

std::vector<double> g_exit, g_save, g_beyond;

QString studioPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../studio/app/glyphory-studio");
}

// The process-relative time of the first log line holding `text`.
std::optional<double> loggedAt(const QString& log, const QString& text)
{
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (!line.contains(text))
            continue;
        static const QRegularExpression time(QStringLiteral("^\\s*(\\d+\\.\\d+) "));
        const auto match = time.match(line);
        if (match.hasMatch())
            return match.captured(1).toDouble();
    }
    return std::nullopt;
}

struct QuitRun {
    double exitSeconds = 0; // SIGTERM to the process's end
    double saveSeconds = 0; // the deferral's start to the final save's answer
    bool ok = false;
};

QuitRun quitWhileRecording()
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* key :
        { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" }) {
        const QString path = home.path() + QLatin1Char('/') + QString::fromLatin1(key);
        QDir().mkpath(path);
        env.insert(QString::fromLatin1(key), path);
    }
    QFile::setPermissions(home.path() + QStringLiteral("/XDG_RUNTIME_DIR"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(
        QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time process} %{category}: %{message}"));
    const QString marker = home.path() + QStringLiteral("/XDG_DATA_HOME/GlyphoryStudio/active-session.json");

    QProcess studio;
    studio.setProcessEnvironment(env);
    studio.start(studioPath(), { QStringLiteral("--record") });
    if (!studio.waitForStarted(30'000))
        return {};
    QElapsedTimer waiting;
    waiting.start();
    while (!QFile::exists(marker) && waiting.elapsed() < 60'000)
        QThread::msleep(10);
    QThread::sleep(1);
    QElapsedTimer quitting;
    quitting.start();
    ::kill(static_cast<pid_t>(studio.processId()), SIGTERM);
    studio.waitForFinished(60'000);
    QuitRun run;
    run.exitSeconds = double(quitting.nsecsElapsed()) / 1e9;
    const QString log = QString::fromUtf8(studio.readAllStandardError());
    const auto deferred = loggedAt(log, QStringLiteral("Quit deferred while the recording is finalized"));
    const auto finalized = loggedAt(log, QStringLiteral("Quit: recording finalized (snapshot saved: true)"));
    if (!deferred || !finalized || studio.exitCode() != 0) {
        std::fprintf(stderr, "the quit did not go as it should:\n%s\n", qPrintable(log));
        return run;
    }
    run.saveSeconds = *finalized - *deferred;
    run.ok = true;
    return run;
}

void SigtermWhileRecording(benchmark::State& state)
{
    for (auto _ : state) {
        const QuitRun run = quitWhileRecording();
        if (!run.ok) {
            state.SkipWithError("the quit did not save and end");
            return;
        }
        g_exit.push_back(run.exitSeconds);
        g_save.push_back(run.saveSeconds);
        g_beyond.push_back(run.exitSeconds - run.saveSeconds);
        state.SetIterationTime(run.exitSeconds);
    }
}
BENCHMARK(SigtermWhileRecording)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double least(const std::vector<double>& v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_exit.empty()) {
        std::printf("SIGTERM to exit: min %.3f s, median %.3f s; the final save: min %.3f s, median %.3f s\n",
            least(g_exit), median(g_exit), least(g_save), median(g_save));
        std::printf("beyond the save: min %.3f s, median %.3f s; ratio exit/save: min %.2f, median %.2f "
                    "(goal: at most 1 s beyond)\n",
            least(g_beyond), median(g_beyond), least(g_exit) / std::max(least(g_save), 1e-6),
            median(g_exit) / std::max(median(g_save), 1e-6));
    }
    return 0;
}
