// glyphory-pad live --script FILE: once paired, waits for the host's microphone notice (the
// host tells it as its recording starts), then plays FILE: strokes streamed point by point at
// 240 points a second stamped with the pad's uptime, chapters, undos, the timed samples the
// tablet sends while it shows things, and diagnostics.
//
// Script lines ("#" starts a comment), in time order; each waits until <s> seconds after the
// notice, and a stroke takes its own time:
//     <s> stroke <seconds>          begin, points, end (a new id each)
//     <s> undo                      strokeUndo of the last finished stroke
//     <s> pk                        strokePK for the last finished stroke
//     <s> chapter <title>
//     <s> magnifier | viewport | layout | videoPlayback | webScroll
//     <s> cameraRotation <degrees>
//     <s> diagnostic <text>         a log-form diagnostic named "pad.log"
//     <s> select <uuid>             selectSource; later samples and lines are of that source
//     <s> line <seconds> <pen> [pointer]   a white stroke across the source's middle, points
//                                   as fractions of the source (a pointer stroke when asked)
//     <s> magnifier <x> <y> <radius> <zoom>   a lens where the numbers say (else the default)
//
// Output lines (stdout, one per event, flushed at once):
//     paired encrypted=<yes|no> peer="<name>"
//     notice <mic|camera> <waiting|denied|granted>    each macPermissionNotice received
//     stroke <id> points=<n> end=<uptime s>           a finished stroke
//     undo <id>
//     chapter t=<uptime s> title=<title>               its send time on the pad's clock
//     sent <kind>
//     done                                             every message acknowledged (exit 0)
// Exit status: 0 done, 1 timed out or the link failed, 2 usage error, 3 refused by the host.

#include "PadLive.h"

#include "PadLink.h"

#include "core/lesson/TimelineSamples.h"
#include "core/support/SessionClock.h"
#include "core/wire/ExportControlPayloads.h"
#include "core/wire/SourcePayloads.h"
#include "core/wire/StrokePayloads.h"

#include <QCoreApplication>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stop_token>

namespace glyphory::pad {

namespace {

struct Step {
    double at = 0;
    std::string kind;
    std::string argument;
};

std::string seconds(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

std::optional<std::vector<Step>> readScript(const std::string& file, std::string& error)
{
    std::ifstream in(file);
    if (!in) {
        error = "cannot read the script " + file;
        return std::nullopt;
    }
    std::vector<Step> steps;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        Step step;
        if (!(words >> step.at))
            continue;
        words >> step.kind;
        std::getline(words >> std::ws, step.argument);
        if (!std::isfinite(step.at) || step.at < 0 || step.kind.empty()) {
            error = "line " + std::to_string(n) + " of the script is not <seconds> <kind> [argument]";
            return std::nullopt;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

class Player {
public:
    Player(LinkManager& link, std::vector<Step> steps)
        : m_link(link)
        , m_steps(std::move(steps))
    { }

    void take(const LinkMessage& m)
    {
        if (m.type != MessageType::macPermissionNotice)
            return;
        try {
            const auto notice = json::decode<MacPermissionNotice>(
                std::string_view(reinterpret_cast<const char*>(m.payload.data()), m.payload.size()));
            say("notice " + std::string(json::rawValue(notice.kind)) + " "
                + std::string(json::rawValue(notice.state)));
            if (notice.kind == MacPermissionNotice::Kind::mic && !m_start)
                m_start = SessionClock::now();
        } catch (const std::exception&) {
            say("notice unreadable");
        }
    }

    QCoro::Task<int> run()
    {
        while (!m_start) {
            if (m_link.state() != LinkState::connected)
                co_return 1;
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        }
        for (const Step& step : m_steps) {
            co_await until(*m_start + step.at);
            if (!co_await play(step))
                co_return 2;
        }
        std::stop_source never;
        co_await m_link.waitForAcknowledgements(never.get_token());
        say("done");
        co_return 0;
    }

private:
    static QCoro::Task<void> until(double uptime)
    {
        const double wait = uptime - SessionClock::now();
        if (wait > 0)
            co_await QCoro::sleepFor(std::chrono::microseconds(static_cast<long long>(wait * 1e6)));
    }

    template<class Payload> void send(MessageType type, const Payload& payload)
    {
        m_link.send(type, payload);
        say("sent " + std::string(messageTypeName(type)));
    }

    QCoro::Task<bool> play(const Step& step)
    {
        const double now = SessionClock::now();
        if (step.kind == "stroke") {
            const double length = step.argument.empty() ? 0.5 : std::stod(step.argument);
            co_await stroke(std::clamp(length, 0.0, 600.0));
        } else if (step.kind == "undo") {
            if (m_finished.empty())
                co_return true;
            m_link.send(MessageType::strokeUndo, StrokeEndPayload { m_finished.back() });
            say("undo " + m_finished.back().toString());
        } else if (step.kind == "pk") {
            if (!m_finished.empty())
                send(MessageType::strokePK, StrokePKPayload { m_finished.back(), Bytes { 1, 2, 3, 4 } });
        } else if (step.kind == "chapter") {
            m_link.send(MessageType::chapterMarker, ChapterMarkerPayload { step.argument, now });
            say("chapter t=" + seconds(now) + " title=" + step.argument);
        } else if (step.kind == "magnifier") {
            MagnifierSample lens { now, true, 0.4, 0.6, 80, 2 };
            std::istringstream(step.argument) >> lens.x >> lens.y >> lens.radius >> lens.zoom;
            send(MessageType::magnifier, lens);
        } else if (step.kind == "select") {
            const auto id = Uuid::parse(step.argument);
            if (!id)
                co_return false;
            m_source = *id;
            send(MessageType::selectSource, SelectSourcePayload { *id });
        } else if (step.kind == "line") {
            std::istringstream words(step.argument);
            double length = 0.5;
            std::string pen = "pen", pointer;
            words >> length >> pen >> pointer;
            co_await line(std::clamp(length, 0.0, 600.0), pen, pointer == "pointer");
        } else if (step.kind == "viewport") {
            send(MessageType::viewport, ViewportSample { now, m_source, 1.5, 0.4, 0.6 });
        } else if (step.kind == "layout") {
            send(MessageType::layout, LayoutSample { now, false, 0.5, false });
        } else if (step.kind == "videoPlayback") {
            send(MessageType::videoPlayback, VideoPlaybackSample { now, m_source, 3.5, 1, false });
        } else if (step.kind == "webScroll") {
            send(MessageType::webScroll, WebScrollSample { now, m_source, 420, 900 });
        } else if (step.kind == "cameraRotation") {
            send(MessageType::cameraRotation, CameraRotationSample { now, std::stoll(step.argument) });
        } else if (step.kind == "diagnostic") {
            const std::string text = "GLYPHORY-LOG pad.log\n" + step.argument + "\n";
            m_link.sendData(MessageType::diagnostic, Bytes(text.begin(), text.end()));
            say("sent diagnostic");
        } else {
            std::fputs(("glyphory-pad: unknown script step " + step.kind + "\n").c_str(), stderr);
            co_return false;
        }
        co_return true;
    }

    // A stroke of `length` seconds: 240 points a second on the pad's clock.
    QCoro::Task<void> stroke(double length)
    {
        const Uuid id = Uuid::random();
        m_link.send(MessageType::strokeBegin,
            StrokeBeginPayload {
                id, m_source, ColourRole::emphasis, false, PhotoPane {}, { "pen", 3, 1, {} } });
        const double begin = SessionClock::now();
        const int points = std::max(1, static_cast<int>(std::lround(length * 240)));
        double last = begin;
        for (int i = 0; i < points; ++i) {
            co_await until(begin + i / 240.0);
            last = SessionClock::now();
            const double x = 100 + i, y = 200 + 50 * std::sin(i / 20.0);
            m_link.send(MessageType::strokePoint, StrokePointPayload { id, { last, x, y, 0.5, 1.2, 0.3 } });
        }
        m_link.send(MessageType::strokeEnd, StrokeEndPayload { id });
        m_finished.push_back(id);
        say("stroke " + id.toString() + " points=" + std::to_string(points) + " end=" + seconds(last));
    }

    // A stroke of `length` seconds across the middle of the source, in its fractions.
    QCoro::Task<void> line(double length, const std::string& pen, bool pointer)
    {
        const Uuid id = Uuid::random();
        m_link.send(MessageType::strokeBegin,
            StrokeBeginPayload {
                id, m_source, ColourRole::neutral, pointer, PhotoPane {}, { pen, 0.006, 1, "#FFFFFF" } });
        const double begin = SessionClock::now();
        const int points = std::max(2, static_cast<int>(std::lround(length * 240)));
        for (int i = 0; i < points; ++i) {
            co_await until(begin + i / 240.0);
            const double s = double(i) / (points - 1);
            m_link.send(MessageType::strokePoint,
                StrokePointPayload {
                    id, { SessionClock::now(), 0.1 + 0.8 * s, 0.5 + 0.1 * std::sin(6 * s), 0.5, {}, {} } });
        }
        m_link.send(MessageType::strokeEnd, StrokeEndPayload { id });
        m_finished.push_back(id);
        say("line " + id.toString() + " points=" + std::to_string(points));
    }

    LinkManager& m_link;
    std::vector<Step> m_steps;
    std::optional<double> m_start;
    std::vector<Uuid> m_finished;
    Uuid m_source = Uuid::random();
};

} // namespace

int liveMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PadCommandLine commandLine(
        QStringLiteral("Plays a live lesson to the host as the tablet does while it records."),
        { { QStringLiteral("live"), QStringLiteral("The command.") } });
    const QCommandLineOption scriptOption(QStringLiteral("script"),
        QStringLiteral("The lesson to play, one step a line."), QStringLiteral("file"));
    commandLine.add({ &scriptOption });
    LinkSettings settings;
    const auto linkError = commandLine.process(app, settings);
    if (linkError)
        return usageError(*linkError);
    if (!commandLine.parser().isSet(scriptOption))
        return usageError("live needs --script FILE");
    std::string error;
    auto steps = readScript(commandLine.parser().value(scriptOption).toStdString(), error);
    if (!steps)
        return usageError(error);
    PadLink link(settings);
    Player player(link.link(), std::move(*steps));
    return link.run([&](const LinkMessage& m) { player.take(m); }, [&] { return player.run(); });
}

} // namespace glyphory::pad
