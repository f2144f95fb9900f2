/*
 * Turns a pad command's arguments into link settings and then into one link session whose end
 * gives the process its exit status. PadCommandLine parses and LinkOptions checks the values,
 * filling a LinkSettings from which PadLink builds its key folder, stores and encrypted client
 * link. PadLink::run connects its handlers before starting the link, then lets the Qt event loop
 * drive everything: pairing, received messages, pictures and the command's coroutine. Job end,
 * refusal and timeout each finish by calling QCoreApplication::exit, and that value comes back
 * from exec().
 */
#include "PadLink.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/support/AtomicFile.h"
#include "core/wire/SourcePayloads.h"

#include <QCoreApplication>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <cstdio>

namespace glyphory::pad {

void say(const std::string& line)
{
    // The newline is joined on first so the line goes out in one call; the flush matters when
    // stdout is a pipe, where C would otherwise hold lines back until its buffer fills.
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int usageError(const std::string& text)
{
    std::fputs(("glyphory-pad: " + text + "\n").c_str(), stderr);
    return 2;
}

// Only the port has a default here. The others have none, so read() can tell by isSet() whether to
// keep what LinkSettings already holds.
LinkOptions::LinkOptions()
    : m_host(QStringLiteral("host"), QStringLiteral("Host to dial."), QStringLiteral("host"))
    , m_port(QStringLiteral("port"), QStringLiteral("Port to dial."), QStringLiteral("port"),
          QStringLiteral("47821"))
    , m_keyStore(QStringLiteral("key-store"), QStringLiteral("Folder of this pad's keys, pins and settings."),
          QStringLiteral("folder"))
    , m_token(QStringLiteral("pairing-token"), QStringLiteral("Pairing code to pair with."),
          QStringLiteral("code"))
    , m_name(QStringLiteral("name"), QStringLiteral("Device name."), QStringLiteral("name"))
    , m_timeout(QStringLiteral("timeout"), QStringLiteral("Give up after this many seconds."),
          QStringLiteral("seconds"))
    , m_saveImages(QStringLiteral("save-images"),
          QStringLiteral("Keep every picture the host sends (sourceImage) in this folder."),
          QStringLiteral("folder"))
    , m_awaitImages(QStringLiteral("await-images"),
          QStringLiteral("Wait for this many pictures from the host before the command's own work."),
          QStringLiteral("n"))
{ }

// An option left out of this list would be refused as unknown when the arguments are parsed.
void LinkOptions::addTo(QCommandLineParser& parser) const
{
    for (const auto* o :
        { &m_host, &m_port, &m_keyStore, &m_token, &m_name, &m_timeout, &m_saveImages, &m_awaitImages })
        parser.addOption(*o);
}

// Values are stored as they are checked, so after an error `settings` may be partly filled: a bad
// --timeout leaves the host and port already written.
std::optional<std::string> LinkOptions::read(const QCommandLineParser& parser, LinkSettings& settings) const
{
    if (!parser.isSet(m_host) || !parser.isSet(m_keyStore))
        return "the command needs --host and --key-store";
    bool ok = false;
    const uint port = parser.value(m_port).toUInt(&ok);
    // The upper bound keeps the narrowing to 16 bits below exact: 65536 parses as a uint but would
    // become 0.
    if (!ok || port == 0 || port > 65535)
        return "--port takes a number from 1 to 65535";
    settings.transport.port = static_cast<std::uint16_t>(port);
    settings.transport.manualHost = parser.value(m_host).trimmed().toStdString();
    settings.keyStore = parser.value(m_keyStore).toStdString();
    if (parser.isSet(m_name))
        settings.deviceName = parser.value(m_name).toStdString();
    if (parser.isSet(m_token))
        settings.pairingToken = parser.value(m_token).toStdString();
    if (parser.isSet(m_timeout)) {
        settings.timeout = parser.value(m_timeout).toDouble(&ok);
        if (!ok || !(settings.timeout > 0) || settings.timeout > 86'400)
            return "--timeout takes seconds between 0 and 86400";
    }
    if (parser.isSet(m_saveImages)) {
        settings.saveImages = parser.value(m_saveImages).toStdString();
        if (settings.saveImages->empty())
            return "--save-images takes a folder";
    }
    if (parser.isSet(m_awaitImages)) {
        settings.awaitImages = parser.value(m_awaitImages).toInt(&ok);
        if (!ok || settings.awaitImages < 0 || settings.awaitImages > 100'000)
            return "--await-images takes a count";
    }
    return std::nullopt;
}

PadCommandLine::PadCommandLine(
    const QString& description, const std::vector<std::pair<QString, QString>>& positional)
{
    m_parser.setApplicationDescription(description);
    m_parser.addHelpOption();
    for (const auto& [name, text] : positional)
        m_parser.addPositionalArgument(name, text);
    m_link.addTo(m_parser);
}

// Must come before process(), which ends the program on an option the parser does not know.
void PadCommandLine::add(std::initializer_list<const QCommandLineOption*> options)
{
    for (const auto* o : options)
        m_parser.addOption(*o);
}

std::optional<std::string> PadCommandLine::process(const QCoreApplication& app, LinkSettings& settings)
{
    m_parser.process(app);
    return m_link.read(m_parser, settings);
}

namespace {
// Lets the folder be made inside an initializer list. A folder that already exists is fine; one
// that cannot be made throws.
std::filesystem::path madeFolder(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    return folder;
}
} // namespace

// Members are initialised in declaration order, so the key folder exists before the settings file
// in it is named. m_link is declared last and so is destroyed before the store and defaults it was
// given.
PadLink::PadLink(const LinkSettings& settings)
    : m_settings(settings)
    , m_store(madeFolder(settings.keyStore))
    , m_defaults(settings.keyStore / "settings.ini")
{
    auto transport = std::make_shared<WiFiTransport>(LinkRole::client, Clock::system(), settings.transport);
    LinkManager::Options options;
    options.deviceName = settings.deviceName;
    m_link = std::make_unique<LinkManager>(LinkRole::client,
        std::vector<std::shared_ptr<StrokeTransport>> { transport },
        LinkManager::Environment { m_defaults, m_store, Clock::system() }, std::move(options));
    m_link->setEncryptionEnabled(true);
    m_link->setPairingToken(settings.pairingToken);
}

PadLink::~PadLink() = default;

// `n` counts pictures over the whole run, so the same source sent twice gives two files, ending in
// -1 and -2, rather than one overwriting the other.
void PadLink::keepImage(const LinkMessage& m, int n)
{
    try {
        const auto image = json::decode<SourceImagePayload>(
            std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()));
        std::string line
            = "image " + image.sourceID.toString() + " bytes=" + std::to_string(image.jpeg.size());
        if (m_settings.saveImages) {
            std::filesystem::create_directories(*m_settings.saveImages);
            const auto file
                = *m_settings.saveImages / (image.sourceID.toString() + "-" + std::to_string(n) + ".jpg");
            writeFileAtomically(
                file, std::string_view(reinterpret_cast<const char*>(image.jpeg.data()), image.jpeg.size()));
            line += " file=" + file.string();
        }
        // Told only after the write, so a line naming a file means the file is there.
        say(line);
    } catch (const std::exception& e) {
        // A picture that cannot be decoded or stored is reported and passed over; an exception
        // does not leave the message handler.
        say(std::string("image unreadable: ") + e.what());
    }
}

int PadLink::run(const std::function<void(LinkMessage)>& take, const std::function<QCoro::Task<int>()>& job)
{
    LinkManager& link = *m_link;
    int exitCode = 1;
    bool started = false;
    // A pad that kept its pin of the host while the host lost its pin of the pad (a host stopped
    // between the two writes) answers the host's challenge without a proof and is refused; like
    // the tablet's user entering the code again, it then pairs with its code, once.
    std::error_code ec;
    const auto pins = m_settings.keyStore / std::string(glyphory::link::pinsService);
    // Looked up before the link starts, so a pin gained in this run does not count. If the pins
    // folder is missing, is_empty() returns false but sets `ec`, and the last test then rules the
    // second try out.
    bool mayPairAgain = m_settings.pairingToken && !std::filesystem::is_empty(pins, ec) && !ec;
    link.setHelloObserver([&](const LinkMessage& m) {
        if (m.type != MessageType::pairingRejected)
            return;
        const std::string why = PairingRefusal::decode(m.payload).sentence();
        if (mayPairAgain) {
            mayPairAgain = false;
            say("rejected " + why + "; pairing again with the code");
            // Deferred by a zero timer, so the observer has returned to the link before the code
            // is set again.
            QTimer::singleShot(0, [&] { link.setPairingToken(m_settings.pairingToken); });
            return;
        }
        say("rejected " + why);
        std::fputs(("glyphory-pad: the host refused to pair: " + why + "\n").c_str(), stderr);
        exitCode = 3;
        // exit() does nothing before exec() runs; the timer fires inside the loop, where it takes
        // effect.
        QTimer::singleShot(0, [] { QCoreApplication::exit(3); });
    });
    int images = 0;
    const auto received = QObject::connect(&link, &LinkManager::messagesReceived, [&] {
        // Drains the queue, since one signal may stand for several messages.
        while (auto m = link.takeReceived()) {
            // The picture is read before the message is moved into `take`, which receives it as
            // well. It is counted before decoding, so an unreadable one still counts towards
            // awaitImages.
            if (m->type == MessageType::sourceImage)
                keepImage(*m, ++images);
            take(std::move(*m));
        }
    });
    const auto admitted = QObject::connect(&link, &LinkManager::admitted, [&] {
        say(std::string("paired encrypted=") + (link.isEncrypted() ? "yes" : "no") + " peer=\""
            + link.peerName().value_or("") + "\"");
        // Pairing again within the run prints another "paired" line but must not start the job
        // twice.
        if (started)
            return;
        started = true;
        // The job is passed as a parameter, not captured: parameters live in the coroutine's
        // frame, while this temporary lambda is gone after the first suspension.
        [](std::function<QCoro::Task<int>()> run, int& code, const int& images, int awaited,
            LinkManager& link) -> QCoro::Task<void> {
            // The host sends the shown source's picture as a tablet arrives: taken first, so the
            // command's own uploads do not change what is shown before it came.
            while (images < awaited && link.state() == LinkState::connected)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            // The link went before enough pictures came, so the job is never started. With
            // awaitImages 0 the wait is skipped.
            if (images < awaited) {
                code = 1;
                QCoreApplication::exit(code);
                co_return;
            }
            try {
                code = co_await run();
            } catch (const std::exception& e) {
                std::fputs(("glyphory-pad: " + std::string(e.what()) + "\n").c_str(), stderr);
                code = 1;
            }
            QCoreApplication::exit(code);
        }(job, exitCode, images, m_settings.awaitImages, link);
    });
    // One limit for the whole run, covering dialling, pairing, pictures and job; 0.5 seconds
    // becomes 500 ms.
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(m_settings.timeout * 1000)),
        [] { QCoreApplication::exit(1); });
    link.start();
    const int loop = QCoreApplication::exec();
    link.stop();
    // The handlers hold references to locals of this call, and the link outlives it, so they are
    // all detached before returning.
    QObject::disconnect(received);
    QObject::disconnect(admitted);
    link.setHelloObserver({});
    return loop;
}

} // namespace glyphory::pad
