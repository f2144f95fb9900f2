// glyphoryctl host: the desktop side of the link without the application — the link session
// (pairing by code, pinned keys, sealed frames) and the lesson intake, printing one line per
// event until interrupted (SIGINT or SIGTERM). The wiring is DesktopServices; this is its main.
//
// Output lines (stdout, flushed at once):
//     pairing code <six digits>                     (at start, and whenever the code changes)
//     listening port=<n>
//     advertising <service type> on port <n>       (or "advertising off (<why>)…")
//     state <idle|searching|connecting|connected|failed>
//     paired encrypted=<yes|no> peer="<name>"
//     event <a line of the link's event log>
//     intake <a line of the intake's log>
//     progress id=<lesson id> bytes=<n> total=<n>
//     received id=<lesson id> url=<library bundle>
//     failed id=<lesson id> message=<sentence>
//     recv <kind> bytes=<n>                         (messages that are neither uploads nor exports)
//     export status <the export service's status line, or "-" when it has none>
//     export log <a line of the export service's log ("Mac export start id=…", "… cache hit …")>
//     activity id=<row id> stage=<queued|receiving|rendering|sending|paused|done|failed> fraction=<0.00…1.00>
//                                                   (one line whenever a row's stage or percent changes)
// Tablet export requests and their pause, resume and cancel go to the export service; a build
// without a renderer for them answers every request with macExportFailed.

#include "tools/glyphoryctl/Command.h"

#include "core/desktop/DesktopServices.h"
#include "core/link/crypto/LinkFileStore.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/support/SessionClock.h"
#include "tools/glyphoryctl/ActivityLines.h"
#include "tools/glyphoryctl/HeadlessDesktop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/socket.h>
#include <unistd.h>

namespace glyphory::ctl {
namespace {

namespace fs = std::filesystem;

int signalPipe[2] = { -1, -1 };

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Prints the services' events, one line each.
void sayEvents(DesktopServices& services, std::map<std::string, std::string>& shownRows)
{
    MacExportService& exports = services.exports();
    ExportActivityCenter& activity = services.activity();
    LinkManager& link = services.link();
    LessonReceiver& receiver = services.receiver();
    QObject::connect(&exports, &MacExportService::statusChanged,
        [&exports] { say("export status " + exports.status().value_or("-")); });
    QObject::connect(&exports, &MacExportService::logLine,
        [](const QString& line) { say("export log " + line.toStdString()); });
    QObject::connect(&activity, &ExportActivityCenter::activitiesChanged,
        [&activity, &shownRows] { sayActivityChanges(activity, shownRows); });
    QObject::connect(
        &link, &LinkManager::stateChanged, [&link] { say("state " + link.stateText().toStdString()); });
    QObject::connect(&exports, &MacExportService::pairingCodeChanged,
        [&exports] { say("pairing code " + exports.pairingCode()); });
    QObject::connect(&link, &LinkManager::eventLogChanged, [&link] {
        if (!link.lastEvent())
            return;
        const std::string& line = *link.lastEvent();
        say("event " + line);
        // The advertising state, in its own words, for whoever pairs a tablet by hand.
        static constexpr std::string_view advertising = "wifi-host advertising ";
        if (line.rfind(advertising, 0) == 0)
            say(line.substr(advertising.size() - std::string_view("advertising ").size()));
    });
    QObject::connect(&link, &LinkManager::admitted, [&link] {
        say(std::string("paired encrypted=") + (link.isEncrypted() ? "yes" : "no") + " peer=\""
            + link.peerName().value_or("") + "\"");
    });
    QObject::connect(&receiver, &LessonReceiver::eventLine,
        [](const QString& line) { say("intake " + line.toStdString()); });
    QObject::connect(&receiver, &LessonReceiver::receiveProgress,
        [](const QString& id, const QString&, qint64 bytes, qint64 total) {
            say("progress id=" + id.toStdString() + " bytes=" + std::to_string(bytes)
                + " total=" + std::to_string(total));
        });
    QObject::connect(&services, &DesktopServices::lessonArrived, [](const QString& id, const QString& url) {
        say("received id=" + id.toStdString() + " url=" + url.toStdString());
    });
    QObject::connect(
        &receiver, &LessonReceiver::receiveFailed, [](const QString& id, const QString& message) {
            say("failed id=" + id.toStdString() + " message=" + message.toStdString());
        });
    QObject::connect(&services, &DesktopServices::messageSkipped, [](const QString& kind, qint64 bytes) {
        say("recv " + kind.toStdString() + " bytes=" + std::to_string(bytes));
    });
    QObject::connect(
        &services, &DesktopServices::messageUndecodable, [](const QString& kind, const QString& reason) {
            say("recv " + kind.toStdString() + " undecodable: " + reason.toStdString());
        });
}

int host(const Args& args)
{
    HeadlessDesktop desktop(HeadlessOptions::parse(args, "GlyphoryStudio host"));
    DesktopServices& services = desktop.services();
    const std::uint16_t port = desktop.options.port;
    WiFiTransport* transport = &desktop.transport();
    std::map<std::string, std::string> shownRows;
    sayEvents(services, shownRows);

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        throw Error("Cannot set up the signal pipe.");
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // A port that is taken at start is the user's to sort out: say so once and stop, rather than
    // trying again every second.
    int exitCode = 0;
    bool listened = false;
    QObject::connect(&services.link(), &LinkManager::eventLogChanged, [&] {
        static constexpr std::string_view failed = "wifi-host listener failed: ";
        const auto& line = services.link().lastEvent();
        if (listened || !line || line->rfind(failed, 0) != 0)
            return;
        std::fputs(("glyphoryctl host: cannot listen on port " + std::to_string(port) + ": "
                       + line->substr(failed.size()) + "\n")
                       .c_str(),
            stderr);
        exitCode = 1;
        QCoreApplication::exit(1);
    });

    services.start();
    say("pairing code " + services.exports().pairingCode());
    // The listener takes its port on the transport's thread; say it once it is known.
    QTimer portWatch;
    QObject::connect(&portWatch, &QTimer::timeout, [&] {
        if (transport->listeningPort() != 0) {
            listened = true;
            say("listening port=" + std::to_string(transport->listeningPort()));
            portWatch.stop();
        }
    });
    portWatch.start(5);
    QCoreApplication::exec();
    services.stop();
    return exitCode;
}

} // namespace

GLYPHORY_CTL_COMMAND("host",
    "--lessons <folder> [--port <n>] [--code <six digits>] [--key-store <folder>] [--listen <address>] "
    "[--name <device name>]",
    "runs the desktop side of the link and the lesson intake until interrupted", host);

} // namespace glyphory::ctl
