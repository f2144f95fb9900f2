// glyphory-pad: a tablet peer on the command line, for tests and demos. It takes the client
// role of the link: dials a host (or browses for one), says hello, sends the messages it is
// given once the host has answered, and prints one line for everything it sees.
//
// With --key-store it runs a full link session instead (PadSession.h): it pairs with the code
// of --pairing-token, or comes back with the key the host pinned, seals every frame after the
// hellos (unless --keyless), and with --sync measures the clocks. Extra lines in that mode:
//     paired encrypted=<yes|no> peer="<name>"
//     clock rtt_ms=<ms> offset_ms=<host minus pad, ms> readings=<n>
//     rejected <why: wrong code | pairing paused for N s | keyless pairing is off | not paired:
//              give the pairing code | refused>                  (exit status 3)
//
// Output lines (stdout, one per event, flushed at once):
//     state <idle|searching|connecting|connected|failed>
//     event <a line of the transport's event log>
//     recv <kind> seq=<n> bytes=<payload size>[ device="<name>"]   (the name for a hello)
//     sent <kind> seq=<n> bytes=<payload size>
// The commands upload (PadUpload.cpp), export and control (PadExport.cpp) and live (PadLive.cpp)
// document their own.
//
// Exit status: 0 when --count messages arrived (without --count: when --timeout ends with at
// least one message received), 1 when the time ran out first, 2 on a usage error.

#include "PadExport.h"
#include "PadLive.h"
#include "PadSession.h"
#include "PadSource.h"
#include "PadUpload.h"
#include "core/media/FFmpeg.h"

#include "core/link/transport/WiFiTransport.h"
#include "core/support/SessionClock.h"
#include "core/support/StreamingAllocator.h"
#include "core/wire/HandshakePayloads.h"
#include "core/wire/ReliableDelivery.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace glyphory;

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string describe(const LinkMessage& m)
{
    std::string line = std::string(messageTypeName(m.type)) + " seq=" + std::to_string(m.seq)
        + " bytes=" + std::to_string(m.payload.size());
    if (m.type == MessageType::hello) {
        try {
            const auto hello = json::decode<HelloPayload>(
                std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()));
            line += " device=\"" + hello.deviceName + "\"";
        } catch (const Error&) {
            line += " unreadable";
        }
    }
    return line;
}

struct Outgoing {
    MessageType type;
    std::string payload;
};

// "kind" or "kind:payload", the payload sent as given (JSON for most kinds).
std::optional<Outgoing> parseOutgoing(const std::string& text)
{
    const auto colon = text.find(':');
    const auto type = messageTypeFromName(text.substr(0, colon));
    if (!type || *type == MessageType::unknown)
        return std::nullopt;
    return Outgoing { *type, colon == std::string::npos ? std::string("{}") : text.substr(colon + 1) };
}

} // namespace

int main(int argc, char** argv)
{
    glyphory::useHeapForChunkBuffers();
    if (argc > 1 && std::string_view(argv[1]) == "upload")
        return glyphory::pad::uploadMain(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "export")
        return glyphory::pad::exportMain(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "control")
        return glyphory::pad::controlMain(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "live")
        return glyphory::pad::liveMain(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "source")
        return glyphory::pad::sourceMain(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "webpage")
        return glyphory::pad::webpageMain(argc, argv);
    QCoreApplication app(argc, argv);
    glyphory::ffmpeg::routeLogToProject();
    QCoreApplication::setApplicationName(QStringLiteral("glyphory-pad"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A tablet peer for the link: connects to a host, says hello, "
        "sends the given messages and prints what it receives.\n\n"
        "Commands (each takes --help):\n"
        "  upload <bundle>                        send a lesson as the tablet does\n"
        "  export <lesson-id> --out <file>        ask for a lesson's video and receive it\n"
        "  control <lesson-id> pause|resume|cancel steer the host's export of a lesson\n"
        "  source <file> [--id <uuid>] [--upload-name <name>]  send one source file\n"
        "  webpage <folder> --id <uuid>           send a page captured as tiles\n"
        "  live --script <file>                   play a live lesson as the tablet does while it records\n"
        "Without a command it runs the plain peer with the options below."));
    parser.addHelpOption();
    const QCommandLineOption hostOption(
        QStringLiteral("host"), QStringLiteral("Host name or address to dial."), QStringLiteral("host"));
    const QCommandLineOption portOption(QStringLiteral("port"),
        QStringLiteral("Port to dial (default 47821)."), QStringLiteral("port"), QStringLiteral("47821"));
    const QCommandLineOption browseOption(
        QStringLiteral("browse"), QStringLiteral("Find the host by its advertised service instead."));
    const QCommandLineOption nameOption(
        QStringLiteral("name"), QStringLiteral("Device name in the hello."), QStringLiteral("name"));
    const QCommandLineOption tokenOption(QStringLiteral("pairing-token"),
        QStringLiteral("Pairing code to put in the hello."), QStringLiteral("code"));
    const QCommandLineOption sendOption(QStringLiteral("send"),
        QStringLiteral("A message to send once the host has answered: kind[:payload]. Repeatable."),
        QStringLiteral("message"));
    const QCommandLineOption countOption(QStringLiteral("count"),
        QStringLiteral("Exit after this many received messages."), QStringLiteral("n"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
        QStringLiteral("Give up after this many seconds."), QStringLiteral("seconds"));
    const QCommandLineOption keyStoreOption(QStringLiteral("key-store"),
        QStringLiteral(
            "Run a paired, sealed session keeping this pad's keys, pins and settings in this folder."),
        QStringLiteral("folder"));
    const QCommandLineOption keylessOption(QStringLiteral("keyless"),
        QStringLiteral("With --key-store: say hello without a key (frames in clear)."));
    const QCommandLineOption offsetOption(QStringLiteral("uptime-offset"),
        QStringLiteral("With --key-store: seconds added to this pad's uptime clock."),
        QStringLiteral("seconds"));
    const QCommandLineOption syncOption(QStringLiteral("sync"),
        QStringLiteral("With --key-store: finish only after a full clock-sync burst."));
    for (const auto* option :
        { &hostOption, &portOption, &browseOption, &nameOption, &tokenOption, &sendOption, &countOption,
            &timeoutOption, &keyStoreOption, &keylessOption, &offsetOption, &syncOption })
        parser.addOption(*option);
    parser.process(app);

    auto fail = [](const std::string& text) {
        std::fputs(("glyphory-pad: " + text + "\n").c_str(), stderr);
        return 2;
    };
    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return fail("--port takes a number from 1 to 65535");
    if (parser.isSet(hostOption) == parser.isSet(browseOption))
        return fail("give either --host or --browse");
    long long count = -1;
    if (parser.isSet(countOption)) {
        count = parser.value(countOption).toLongLong(&ok);
        if (!ok || count < 1)
            return fail("--count takes a positive number");
    }
    double timeout = 0;
    if (parser.isSet(timeoutOption)) {
        timeout = parser.value(timeoutOption).toDouble(&ok);
        if (!ok || !(timeout > 0) || timeout > 86'400)
            return fail("--timeout takes seconds between 0 and 86400");
    }
    std::vector<Outgoing> outgoing;
    for (const QString& text : parser.values(sendOption)) {
        auto parsed = parseOutgoing(text.toStdString());
        if (!parsed)
            return fail("unknown message kind in --send " + text.toStdString());
        outgoing.push_back(*parsed);
    }

    WiFiTransport::Options options;
    options.port = static_cast<std::uint16_t>(port);
    if (parser.isSet(hostOption))
        options.manualHost = parser.value(hostOption).trimmed().toStdString();
    const std::string deviceName = parser.isSet(nameOption) ? parser.value(nameOption).toStdString()
                                                            : WiFiTransport::localDeviceName();

    if (parser.isSet(keyStoreOption)) {
        pad::SessionSettings session;
        session.transport = std::move(options);
        session.keyStore = parser.value(keyStoreOption).toStdString();
        if (session.keyStore.empty())
            return fail("--key-store takes a folder");
        session.deviceName = deviceName;
        if (parser.isSet(tokenOption))
            session.pairingToken = parser.value(tokenOption).toStdString();
        session.keyless = parser.isSet(keylessOption);
        if (parser.isSet(offsetOption)) {
            session.uptimeOffset = parser.value(offsetOption).toDouble(&ok);
            if (!ok || !std::isfinite(session.uptimeOffset) || std::abs(session.uptimeOffset) > 1e9)
                return fail("--uptime-offset takes seconds");
        }
        session.sync = parser.isSet(syncOption);
        session.count = count;
        session.timeout = timeout;
        for (const auto& o : outgoing)
            session.outgoing.emplace_back(o.type, o.payload);
        return pad::runSession(session);
    }
    WiFiTransport pad(LinkRole::client, Clock::system(), std::move(options));

    HelloPayload hello;
    hello.role = "client";
    hello.deviceName = deviceName;
    hello.instanceID = Uuid::random();
    if (parser.isSet(tokenOption))
        hello.pairingToken = parser.value(tokenOption).toStdString();
    const std::string helloText = json::encodeCompact(hello);

    ReliableSender sender;
    long long received = 0;
    int exitCode = 1;

    auto sendNow = [&](LinkMessage m) {
        say("sent " + describe(m));
        pad.send(std::move(m));
    };
    // Everything from the transport's thread is handled here, on the main thread.
    auto onState = [&] {
        while (auto state = pad.stateUpdates().tryNext()) {
            say("state " + std::string(linkStateText(*state)));
            if (*state == LinkState::connected) {
                sender = {};
                LinkMessage m;
                m.type = MessageType::hello;
                m.tSender = SessionClock::now();
                m.payload.assign(helloText.begin(), helloText.end());
                sendNow(std::move(m));
            }
        }
    };
    auto onMessage = [&] {
        while (auto m = pad.incoming().tryNext()) {
            say("recv " + describe(*m));
            if (m->type == MessageType::hello) {
                // The host answered: this step of the link has no pairing yet, so that admits it.
                try {
                    const auto host = json::decode<HelloPayload>(std::string_view(
                        reinterpret_cast<const char*>(m->payload.data()), m->payload.size()));
                    pad.markReliableReady(host.instanceID);
                } catch (const Error&) { }
                for (const auto& o : outgoing)
                    sendNow(*sender.stamp(
                        o.type, SessionClock::now(), Bytes(o.payload.begin(), o.payload.end())));
            }
            if (++received == count) {
                exitCode = 0;
                QCoreApplication::exit(0);
            }
        }
    };
    auto hop = [](auto handler) {
        return [handler] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), handler, Qt::QueuedConnection);
        };
    };
    pad.stateUpdates().setNotifier(hop(onState));
    pad.incoming().setNotifier(hop(onMessage));
    // Event lines hop to the main thread too, so that they print in order with the states.
    pad.setEventSink([](const std::string& line) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [line] { say("event " + line); }, Qt::QueuedConnection);
    });

    if (timeout > 0)
        QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(timeout * 1000)), &app, [&] {
            exitCode = count < 0 && received > 0 ? 0 : 1;
            QCoreApplication::exit(exitCode);
        });

    pad.start();
    const int loop = app.exec();
    pad.incoming().setNotifier({});
    pad.stateUpdates().setNotifier({});
    pad.setEventSink({});
    return loop == 0 ? exitCode : loop;
}
