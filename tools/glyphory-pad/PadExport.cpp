// glyphory-pad export <lesson-id> --out FILE: asks the host for a video of the lesson as the
// tablet does (macExportRequest over a paired, sealed session; the same link options as upload)
// and writes the videoChunk data at their offsets into FILE, which with --resume-offset N keeps
// its first N bytes and receives the rest.
//
// Options besides the link's: --height <n> (default 1080), --orientation <text> (default auto),
// --resume-offset <n>, --stage-style <text>, --selfie-placement <text> (sent as given: the host
// checks them), --steer (each line of standard input, "pause", "resume" or "cancel", goes to the
// host as macExportControl for the lesson over the same session, as the tablet's buttons do).
//
// Output lines (stdout, one per event, flushed at once):
//     paired encrypted=<yes|no> peer="<name>"
//     progress stage=<stage> fraction=<f>[ bytes=<n> total=<n>]
//     sent control action=<pause|resume|cancel>     (with --steer, for each line read)
//     failed message=<the host's sentence>          (exit status 4; FILE is removed)
//     refused <why>                                 (a chunk or completion not accepted; exit status 5)
//     complete bytes=<n>                            (exit status 0)
//     link lost                                     (the link went before the end; exit status 1)
// Exit status: 0 the whole video arrived, 1 timed out or the link failed, 2 usage error,
// 3 refused by the host, 4 the host failed the export, 5 the host sent data that does not fit.
//
// glyphory-pad control <lesson-id> pause|resume|cancel: sends macExportControl and waits until
// the host acknowledged it. Output: "paired …", then "sent control action=<action>" (exit 0).

#include "PadExport.h"

#include "PadLink.h"
#include "VideoReceiver.h"

#include "core/wire/ExportControlPayloads.h"
#include "core/wire/MacExportPayloads.h"
#include "core/wire/ReceiveBuffers.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <QCoro/QCoroTimer>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <unistd.h>

namespace glyphory::pad {

namespace {

template<class T> T decodePayload(const LinkMessage& m)
{
    return json::decode<T>(
        std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()));
}

std::string fractionText(double f)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.4g", f);
    return buffer;
}

class Receiving {
public:
    Receiving(LinkManager& link, MacExportRequestPayload request, VideoReceiver& receiver)
        : m_link(link)
        , m_request(std::move(request))
        , m_receiver(receiver)
    { }
    ~Receiving() { QObject::disconnect(m_watch); }
    Receiving(const Receiving&) = delete;
    Receiving& operator=(const Receiving&) = delete;

    void take(LinkMessage m) { m_inbox.push_back(std::move(m)); }
    // Sent once the request is out, in the order given.
    void steer(MacExportControlPayload::Action action) { m_steers.push_back(action); }

    // Runs once the link is up.
    QCoro::Task<int> run()
    {
        // A take-over and the pairing again that follows it can both be over between two looks
        // at the state: every change is heard.
        m_watch = QObject::connect(&m_link, &LinkManager::stateChanged, [this] {
            if (m_link.state() != LinkState::connected)
                m_lost = true;
        });
        m_link.send(MessageType::macExportRequest, m_request);
        while (true) {
            while (!m_steers.empty()) {
                const auto action = m_steers.front();
                m_steers.pop_front();
                m_link.send(
                    MessageType::macExportControl, MacExportControlPayload { m_request.lessonID, action });
                say("sent control action=" + std::string(json::rawValue(action)));
            }
            while (!m_inbox.empty()) {
                LinkMessage m = std::move(m_inbox.front());
                m_inbox.pop_front();
                const auto code = handle(m);
                // A chunk's memory receives a later one.
                if (const auto buffers = m_link.receiveBuffers())
                    buffers->giveBack(std::move(m.payload));
                if (code)
                    co_return *code;
            }
            if (m_lost || m_link.state() != LinkState::connected) {
                // Another tablet took the host's link, or the host went: the export ends here.
                say("link lost");
                co_return 1;
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        }
    }

private:
    // The exit status when this message ends the export.
    std::optional<int> handle(const LinkMessage& m)
    {
        switch (m.type) {
        case MessageType::macExportProgress: {
            const auto p = decodePayload<MacExportProgressPayload>(m);
            if (p.lessonID != m_request.lessonID)
                return std::nullopt;
            std::string line = "progress stage=" + p.stage + " fraction=" + fractionText(p.fraction);
            if (p.bytesTransferred && p.totalBytes)
                line += " bytes=" + std::to_string(*p.bytesTransferred)
                    + " total=" + std::to_string(*p.totalBytes);
            say(line);
            return std::nullopt;
        }
        case MessageType::macExportFailed: {
            const auto f = decodePayload<MacExportFailedPayload>(m);
            if (f.lessonID != m_request.lessonID)
                return std::nullopt;
            say("failed message=" + f.message);
            return 4;
        }
        case MessageType::videoChunk: {
            // Read without a tree; a body the quick reader declines goes the usual way, which
            // words what is wrong with it.
            // Into the one chunk value kept for it, its data decoded straight from the text.
            if (!decodeVideoChunkInto(
                    std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()),
                    m_chunk))
                m_chunk = decodePayload<VideoChunkPayload>(m);
            if (const auto refusal = m_receiver.chunk(m_chunk)) {
                say("refused " + *refusal);
                return 5;
            }
            return std::nullopt;
        }
        case MessageType::videoComplete:
            if (const auto refusal = m_receiver.complete(decodePayload<VideoCompletePayload>(m))) {
                say("refused " + *refusal);
                return 5;
            }
            m_receiver.sync();
            say("complete bytes=" + std::to_string(m_receiver.bytes()));
            return 0;
        default:
            return std::nullopt;
        }
    }

    LinkManager& m_link;
    MacExportRequestPayload m_request;
    VideoReceiver& m_receiver;
    VideoChunkPayload m_chunk;
    std::deque<LinkMessage> m_inbox;
    std::deque<MacExportControlPayload::Action> m_steers;
    bool m_lost = false;
    QMetaObject::Connection m_watch;
};

std::optional<MacExportControlPayload::Action> actionNamed(const std::string& word)
{
    return json::enumFromRaw<MacExportControlPayload::Action>(word);
}

// Lines of standard input, each an action for the request's lesson; unknown words are told on
// standard error and skipped. Reading ends at the end of the input.
class Steering {
public:
    explicit Steering(std::function<void(MacExportControlPayload::Action)> act)
        : m_act(std::move(act))
        , m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { read(); });
    }

private:
    void read()
    {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            if (n == 0 || errno != EINTR)
                m_notifier.setEnabled(false);
            return;
        }
        m_pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = m_pending.find('\n'); end != std::string::npos; end = m_pending.find('\n')) {
            const std::string word = QString::fromStdString(m_pending.substr(0, end)).trimmed().toStdString();
            m_pending.erase(0, end + 1);
            if (word.empty())
                continue;
            if (const auto action = actionNamed(word))
                m_act(*action);
            else
                std::fputs(("glyphory-pad: no control named " + word + "\n").c_str(), stderr);
        }
    }

    std::function<void(MacExportControlPayload::Action)> m_act;
    QSocketNotifier m_notifier;
    std::string m_pending;
};

std::optional<Uuid> lessonArgument(const QStringList& positional)
{
    return positional.size() >= 2 ? Uuid::parse(positional[1].toStdString()) : std::nullopt;
}

} // namespace

int exportMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PadCommandLine commandLine(QStringLiteral("Asks the host for a video of a lesson and receives it."),
        { { QStringLiteral("export"), QStringLiteral("The command.") },
            { QStringLiteral("lesson-id"), QStringLiteral("The lesson's id.") } });
    const QCommandLineOption outOption(
        QStringLiteral("out"), QStringLiteral("File to write the video into."), QStringLiteral("file"));
    const QCommandLineOption heightOption(QStringLiteral("height"),
        QStringLiteral("Output height (720, 1080, 1440, 2160)."), QStringLiteral("lines"),
        QStringLiteral("1080"));
    const QCommandLineOption orientationOption(QStringLiteral("orientation"),
        QStringLiteral("auto, landscape or portrait."), QStringLiteral("text"), QStringLiteral("auto"));
    const QCommandLineOption resumeOption(QStringLiteral("resume-offset"),
        QStringLiteral("Keep the first N bytes of the file and ask for the rest."), QStringLiteral("bytes"));
    const QCommandLineOption stageStyleOption(
        QStringLiteral("stage-style"), QStringLiteral("Stage style to ask for."), QStringLiteral("style"));
    const QCommandLineOption placementOption(QStringLiteral("selfie-placement"),
        QStringLiteral("Camera placement to ask for."), QStringLiteral("placement"));
    const QCommandLineOption steerOption(QStringLiteral("steer"),
        QStringLiteral("Send the pause, resume and cancel lines read from standard input for this lesson."));
    commandLine.add({ &outOption, &heightOption, &orientationOption, &resumeOption, &stageStyleOption,
        &placementOption, &steerOption });
    LinkSettings settings;
    if (const auto error = commandLine.process(app, settings))
        return usageError(*error);
    const QCommandLineParser& parser = commandLine.parser();
    const QStringList positional = commandLine.positional();
    const auto lesson = lessonArgument(positional);
    if (positional.size() != 2 || !lesson)
        return usageError("export takes one lesson id");
    if (!parser.isSet(outOption) || parser.value(outOption).isEmpty())
        return usageError("export needs --out");
    MacExportRequestPayload request;
    request.lessonID = *lesson;
    bool ok = false;
    request.outputHeight = parser.value(heightOption).toLongLong(&ok);
    if (!ok)
        return usageError("--height takes a number of lines");
    request.orientation = parser.value(orientationOption).toStdString();
    std::int64_t resumeOffset = 0;
    if (parser.isSet(resumeOption)) {
        resumeOffset = parser.value(resumeOption).toLongLong(&ok);
        if (!ok || resumeOffset < 0)
            return usageError("--resume-offset takes a byte count");
        request.resumeOffset = resumeOffset;
    }
    if (parser.isSet(stageStyleOption))
        request.stageStyle = parser.value(stageStyleOption).toStdString();
    if (parser.isSet(placementOption))
        request.selfiePlacement = parser.value(placementOption).toStdString();

    std::optional<VideoReceiver> receiver;
    try {
        receiver.emplace(parser.value(outOption).toStdString(), *lesson, resumeOffset);
    } catch (const Error& e) {
        return usageError(e.what());
    }
    PadLink link(settings);
    Receiving receiving(link.link(), request, *receiver);
    std::optional<Steering> steering;
    if (parser.isSet(steerOption))
        steering.emplace([&receiving](MacExportControlPayload::Action action) { receiving.steer(action); });
    const int code
        = link.run([&](LinkMessage m) { receiving.take(std::move(m)); }, [&] { return receiving.run(); });
    // The host gave the video up: what arrived of it is no video the tablet could keep.
    if (code == 4)
        receiver->discard();
    return code;
}

int controlMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PadCommandLine commandLine(QStringLiteral("Pauses, resumes or cancels the host's export of a lesson."),
        { { QStringLiteral("control"), QStringLiteral("The command.") },
            { QStringLiteral("lesson-id"), QStringLiteral("The lesson's id.") },
            { QStringLiteral("action"), QStringLiteral("pause, resume or cancel.") } });
    LinkSettings settings;
    if (const auto error = commandLine.process(app, settings))
        return usageError(*error);
    const QStringList positional = commandLine.positional();
    const auto lesson = lessonArgument(positional);
    const auto action = positional.size() == 3 ? actionNamed(positional[2].toStdString()) : std::nullopt;
    if (!lesson || !action)
        return usageError("control takes a lesson id and pause, resume or cancel");

    PadLink link(settings);
    const MacExportControlPayload control { *lesson, *action };
    return link.run([](const LinkMessage&) {},
        [&]() -> QCoro::Task<int> {
            link.link().send(MessageType::macExportControl, control);
            co_await link.link().waitForAcknowledgements({});
            say("sent control action=" + std::string(json::rawValue(*action)));
            co_return 0;
        });
}

} // namespace glyphory::pad
