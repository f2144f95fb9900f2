// glyphoryctl host: the desktop side of the link without the application — the link session
// (pairing by code, pinned keys, sealed frames) and the lesson intake, printing one line per
// event until interrupted (SIGINT or SIGTERM).
//
// Output lines (stdout, flushed at once):
//     listening port=<n>
//     state <idle|searching|connecting|connected|failed>
//     paired encrypted=<yes|no> peer="<name>"
//     event <a line of the link's event log>
//     intake <a line of the intake's log>
//     progress id=<lesson id> bytes=<n> total=<n>
//     received id=<lesson id> url=<library bundle>
//     failed id=<lesson id> message=<sentence>
//     recv <kind> bytes=<n>                         (messages that are not uploads)

#include "tools/glyphoryctl/Command.h"

#include "core/intake/LessonReceiver.h"
#include "core/link/LinkFileStore.h"
#include "core/link/LinkManager.h"
#include "core/link/WiFiTransport.h"
#include "core/storage/MacStorage.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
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

int host(const Args& args)
{
    const auto lessons = option(args, "--lessons");
    if (!lessons || lessons->empty())
        throw UsageError { "--lessons is required" };
    std::uint16_t port = LinkConstants::wifiPort;
    if (const auto p = option(args, "--port")) {
        const double n = number(*p, "--port");
        if (n < 0 || n > 65535 || n != static_cast<int>(n))
            throw UsageError { "--port takes a number from 0 to 65535" };
        port = static_cast<std::uint16_t>(n);
    }
    const auto code = option(args, "--code");
    if (code && (code->size() != 6 || code->find_first_not_of("0123456789") != std::string::npos))
        throw UsageError { "--code takes six digits" };
    const fs::path keys = option(args, "--key-store").value_or(LinkFileStore::defaultRoot().string());
    if (keys.empty())
        throw UsageError { "no data folder for the link keys: give --key-store" };
    fs::create_directories(*lessons);
    fs::create_directories(keys);

    // The host's own settings beside its keys, so that the user's application settings stay
    // untouched: the lessons folder and the pairing code live there.
    Defaults defaults(keys / "host-settings.ini");
    defaults.setMacLessonsFolder(fs::absolute(*lessons).lexically_normal().string());
    if (code)
        defaults.setPairingCode(*code);
    LinkFileStore store(keys);
    MacStorage storage(defaults);

    WiFiTransport::Options transportOptions;
    transportOptions.port = port;
    transportOptions.listenAddress = option(args, "--listen").value_or("");
    auto transport = std::make_shared<WiFiTransport>(LinkRole::host, std::move(transportOptions));
    LinkManager::Options linkOptions;
    linkOptions.defaults = &defaults;
    linkOptions.crypto = LinkCryptoProvider::standard(store);
    linkOptions.deviceName = option(args, "--name").value_or("GlyphoryStudio host");
    LinkManager link(LinkRole::host, { transport }, std::move(linkOptions));

    LessonReceiver::Options intakeOptions;
    intakeOptions.readMoving = [&storage] { return isMovingOnStorageThread(storage); };
    intakeOptions.defaults = &defaults;
    LessonReceiver receiver(LessonReceiver::linkOf(link), std::move(intakeOptions));

    QObject::connect(
        &link, &LinkManager::stateChanged, [&] { say("state " + link.stateText().toStdString()); });
    QObject::connect(&link, &LinkManager::eventLogChanged, [&] {
        if (link.lastEvent())
            say("event " + *link.lastEvent());
    });
    QObject::connect(&link, &LinkManager::admitted, [&] {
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
    QObject::connect(
        &receiver, &LessonReceiver::lessonArrived, [](const QString& id, const QString& url, const QString&) {
            say("received id=" + id.toStdString() + " url=" + url.toStdString());
        });
    QObject::connect(
        &receiver, &LessonReceiver::receiveFailed, [](const QString& id, const QString& message) {
            say("failed id=" + id.toStdString() + " message=" + message.toStdString());
        });

    // Upload messages go to the intake one at a time, each after the previous one was handled.
    std::deque<LinkMessage> waiting;
    bool busy = false;
    QFutureWatcher<void> watcher;
    std::function<void()> pump = [&] {
        while (!busy && !waiting.empty()) {
            LinkMessage m = std::move(waiting.front());
            waiting.pop_front();
            if (!LessonReceiver::handles(m.type)) {
                say("recv " + std::string(messageTypeName(m.type))
                    + " bytes=" + std::to_string(m.payload.size()));
                continue;
            }
            busy = true;
            watcher.setFuture(receiver.handle(std::move(m)));
        }
    };
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, [&] {
        busy = false;
        pump();
    });
    QObject::connect(&link, &LinkManager::messagesReceived, [&] {
        while (auto m = link.takeReceived())
            waiting.push_back(std::move(*m));
        pump();
    });

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        throw Error("Cannot set up the signal pipe.");
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    link.start();
    // The listener takes its port on the transport's thread; say it once it is known.
    QTimer portWatch;
    QObject::connect(&portWatch, &QTimer::timeout, [&] {
        if (transport->listeningPort() != 0) {
            say("listening port=" + std::to_string(transport->listeningPort()));
            portWatch.stop();
        }
    });
    portWatch.start(5);
    QCoreApplication::exec();
    link.stop();
    return 0;
}

} // namespace

GLYPHORY_CTL_COMMAND("host",
    "--lessons <folder> [--port <n>] [--code <six digits>] [--key-store <folder>] [--listen <address>] "
    "[--name <device name>]",
    "runs the desktop side of the link and the lesson intake until interrupted", host);

} // namespace glyphory::ctl
