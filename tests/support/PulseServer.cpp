/*
 * Runs a private PulseAudio daemon and steers it through the pactl and paplay programs. The
 * constructor points the environment at a temporary folder first, because the daemon and each
 * later child find the socket, the state and the client settings through it. Start-up, shutdown
 * and playback are all awaited with runEventsUntil, which polls a condition while Qt events keep
 * flowing.
 */
#include "tests/support/PulseServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <fstream>

#include <sys/types.h>
#include <unistd.h>

namespace glyphory::test {

// Each round handles events for up to 20 ms and then sleeps 5 ms. After the deadline `done` is
// asked once more, so a condition met during the last round still counts.
bool runEventsUntil(const std::function<bool()>& done, double seconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

PulseServer::PulseServer()
{
    const auto run = m_dir.path() / "run";
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    // Keeps client programs from starting a daemon of their own when this one does not answer.
    writeFile(m_dir.path() / "client.conf", "autospawn = no\n");
    qputenv("XDG_RUNTIME_DIR", run.string().c_str());
    qputenv("PULSE_RUNTIME_PATH", (run / "pulse").string().c_str());
    qputenv("PULSE_STATE_PATH", (m_dir.path() / "state").string().c_str());
    qputenv("PULSE_SERVER", ("unix:" + (run / "pulse" / "native").string()).c_str());
    qputenv("PULSE_CLIENTCONFIG", (m_dir.path() / "client.conf").string().c_str());
    qputenv("HOME", m_dir.path().string().c_str());

    // "-n" skips the default start-up script, so only the modules named by "-L" are loaded. The
    // idle time of -1 keeps the daemon alive while no client is connected.
    const auto started = runProcess("pulseaudio",
        { "-n", "--daemonize=yes", "--exit-idle-time=-1", "--use-pid-file=yes", "--system=no",
            "--log-target=file:" + (m_dir.path() / "pulse.log").string(), "-L", "module-native-protocol-unix",
            "-L", "module-null-sink sink_name=spare rate=48000 channels=1 format=float32le" });
    if (started.exitCode != 0) {
        m_failure = "the pulseaudio daemon did not start (" + std::to_string(started.exitCode)
            + "): " + started.err;
        return;
    }
    const bool up = runEventsUntil([this] { return pactl({ "info" }).exitCode == 0; }, 10);
    // A missing file leaves m_pid at -1 and unreadable text sets it to 0; the destructor signals
    // neither.
    std::ifstream pid(run / "pulse" / "pid");
    pid >> m_pid;
    if (!up)
        m_failure = "the pulseaudio daemon did not answer within 10 s";
}

PulseServer::~PulseServer()
{
    // To kill(), 0 and -1 mean a whole group of processes, so only a positive id may go further.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // Signal 0 delivers nothing and only tests whether the process still exists.
    if (!runEventsUntil([this] { return ::kill(m_pid, 0) != 0; }, 5))
        ::kill(m_pid, SIGKILL);
}

ProcessResult PulseServer::pactl(const std::vector<std::string>& args)
{
    return runProcess("pactl", args);
}

int PulseServer::loadNullSink(const std::string& name)
{
    const auto r = pactl({ "load-module", "module-null-sink", "sink_name=" + name, "rate=48000", "channels=1",
        "format=float32le" });
    // pactl prints the new module's index and a line end; stoi stops at the line end, so "23\n"
    // gives 23.
    return r.exitCode == 0 ? std::stoi(r.out) : -1;
}

int PulseServer::loadMirrorSource(const std::string& name, const std::string& master)
{
    const auto r = pactl({ "load-module", "module-remap-source", "source_name=" + name, "master=" + master,
        "rate=48000", "channels=1", "format=float32le" });
    return r.exitCode == 0 ? std::stoi(r.out) : -1;
}

bool PulseServer::unloadModule(int index)
{
    return pactl({ "unload-module", std::to_string(index) }).exitCode == 0;
}

bool PulseServer::setDefaultSource(const std::string& name)
{
    return pactl({ "set-default-source", name }).exitCode == 0;
}

std::unique_ptr<QProcess> PulseServer::play(const std::string& sink, const std::filesystem::path& file)
{
    auto process = std::make_unique<QProcess>();
    process->start(QStringLiteral("paplay"),
        { QStringLiteral("-d"), QString::fromStdString(sink), QString::fromStdString(file.string()) });
    // Any stream on this server satisfies the check, whichever sink it plays into.
    const bool playing = runEventsUntil(
        [this] {
            return !pactl({ "list", "short", "sink-inputs" }).out.empty();
        },
        10);
    if (!playing)
        return nullptr;
    return process;
}

} // namespace glyphory::test
