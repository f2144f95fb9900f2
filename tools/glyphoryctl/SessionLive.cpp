// `glyphoryctl session --record SECONDS`: the live session over the link, as the application
// runs it. The link is set up as `host` does (keys, pairing code, activity list) and the session
// controller is its only reader. Once the first tablet is admitted the session asks for capture
// access (telling the tablet), records for SECONDS with the microphone (--mic ID, else the
// default input) and, with --camera synthetic, a synthetic camera, then stops with its final
// save and exits (0 when that save succeeded).
//
//   session --lessons DIR --record SECONDS [--open BUNDLE] [--mic ID] [--camera synthetic]
//           [--port N] [--listen ADDRESS] [--code NNNNNN] [--key-store DIR] [--name NAME]
//
// Output lines (stdout, flushed at once):
//     listening port=<n>
//     state <link state> | paired encrypted=<yes|no> peer="<name>"
//     bundle <path>
//     recording sessionStart=<session clock s> elapsed=<s>
//     stroke <id> points=<n>         a finished stroke joined the lesson
//     removed count=<strokes left>   after an undo
//     chapter t=<lesson s> title=<title>
//     segment <path> start=<s>
//     error <lastError>              whenever the session's status line changes
//     stopped saved=<yes|no> strokes=<n> duration=<s>

#include "tools/glyphoryctl/Command.h"
#include "tools/glyphoryctl/ToolAuthorization.h"

#include "studio/capture/CaptureDevices.h"
#include "studio/capture/QtAudioCaptureBackend.h"
#include "studio/capture/SyntheticFrameSource.h"
#include "studio/session/SessionController.h"

#include "core/desktop/DesktopServices.h"
#include "core/link/crypto/LinkFileStore.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/support/SessionClock.h"
#include "core/wire/LinkConstants.h"
#include "tools/glyphoryctl/HeadlessDesktop.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace glyphory::ctl {
namespace {

namespace fs = std::filesystem;

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string decimal(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// The machine's microphones, and the synthetic camera in place of any real one when asked.
class ToolDevices final : public CaptureDeviceSource {
public:
    explicit ToolDevices(bool synthetic)
        : m_synthetic(synthetic)
    {
        connect(&m_real, &CaptureDeviceSource::microphonesChanged, this,
            &CaptureDeviceSource::microphonesChanged);
    }
    std::vector<CaptureDevice> microphones() const override { return m_real.microphones(); }
    std::vector<CaptureDevice> cameras() const override
    {
        if (m_synthetic)
            return { CaptureDevice { SyntheticFrameSource::kDeviceID, "Synthetic camera" } };
        return {};
    }
    std::optional<CaptureDevice> defaultMicrophone() const override { return m_real.defaultMicrophone(); }
    std::optional<CaptureDevice> defaultCamera() const override
    {
        const auto list = cameras();
        return list.empty() ? std::nullopt : std::optional<CaptureDevice>(list.front());
    }

private:
    QtCaptureDeviceSource m_real;
    bool m_synthetic;
};

} // namespace

int recordSession(const Args& args)
{
    const double seconds = number(*option(args, "--record"), "--record");
    if (!(seconds > 0) || seconds > 24 * 3600)
        throw UsageError { "--record takes a number of seconds above 0" };
    const auto camera = option(args, "--camera");
    if (camera && *camera != "synthetic")
        throw UsageError { "--camera takes synthetic (the only camera this command records)" };
    HeadlessDesktop desktop(HeadlessOptions::parse(args, "GlyphoryStudio session"));
    DesktopServices& services = desktop.services();
    Defaults& defaults = desktop.defaults();
    const fs::path lessons = desktop.options.lessons;
    services.handOverLinkReading();

    ToolAuthorization authorization;
    ToolDevices deviceSource(camera.has_value());
    CaptureDevices devices(deviceSource, authorization, defaults);
    devices.refresh();
    devices.setSelectedMicID(option(args, "--mic"));
    devices.setSelectedCameraID(
        camera ? std::optional<std::string>(SyntheticFrameSource::kDeviceID) : std::nullopt);

    const RecoveryMarker marker(RecoveryMarker::defaultFile());
    // Asked again on each recovery: a copy each time, never a move.
    // NOLINTNEXTLINE(performance-no-automatic-move)
    AbandonedRecordingRecovery recovery([lessons] { return lessons; });
    SessionController session({
        .defaults = defaults,
        .storage = services.storage(),
        .mounts = MountTable::system(),
        .clock = Clock::system(),
        .recovery = recovery,
        .marker = marker,
        .requestLibraryScan = [&services] { services.library().requestScan(); },
        .devices = &devices,
        .authorization = &authorization,
        .recorders = {
            .audio = [&authorization] {
                return std::make_unique<AudioRecorder>(
                    std::make_unique<QtAudioCaptureBackend>(Clock::system()), authorization, Clock::system());
            },
            .camera = [&authorization] {
                return std::make_unique<CameraRecorder>(std::make_unique<SyntheticFrameSource>(Clock::system()),
                    std::make_unique<FragmentedMovieOutput>(), authorization);
            },
        },
        .link = &services.link(),
        .receiver = &services.receiver(),
        .exportMessage = [&services](const LinkMessage& m) { services.handleExportMessage(m); },
        .captureAccess = &authorization,
        .busyChanged = [&services] { services.busyMayHaveChanged(); },
        .diagnosticsFolder = {},
    });
    services.sessionBusy = [&session] { return session.isRecording() || session.isStopping(); };
    if (const auto open = option(args, "--open")) {
        const ProjectBundle bundle { fs::absolute(*open) };
        session.rebuildIfAbandoned(bundle);
        session.openLesson(bundle.url());
        if (session.lastError())
            throw Error(*session.lastError());
    }

    LinkManager& link = services.link();
    QObject::connect(
        &link, &LinkManager::stateChanged, [&link] { say("state " + link.stateText().toStdString()); });
    QObject::connect(&session, &SessionState::lastErrorChanged, [&session] {
        if (session.lastError())
            say("error " + *session.lastError());
    });
    std::size_t strokeCount = 0;
    QObject::connect(&session, &SessionState::strokesChanged, [&session, &strokeCount] {
        const auto& strokes = session.strokes();
        if (strokes.size() > strokeCount)
            for (std::size_t i = strokeCount; i < strokes.size(); ++i)
                say("stroke " + strokes[i]->id.toString()
                    + " points=" + std::to_string(strokes[i]->points.size()));
        else if (strokes.size() < strokeCount)
            say("removed count=" + std::to_string(strokes.size()));
        strokeCount = strokes.size();
    });
    std::size_t chapters = 0, segments = 0;
    QObject::connect(&session, &SessionState::projectChanged, [&session, &chapters, &segments] {
        if (!session.project())
            return;
        const Project& p = *session.project();
        for (; chapters < p.chapters.size(); ++chapters)
            say("chapter t=" + decimal(p.chapters[chapters].t) + " title=" + p.chapters[chapters].title);
        for (; segments < p.audioSegments.size(); ++segments)
            say("segment " + p.audioSegments[segments].path
                + " start=" + decimal(p.audioSegments[segments].startT));
    });

    int exitCode = 1;
    bool started = false;
    QTimer stopTimer;
    stopTimer.setSingleShot(true);
    stopTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&session, &SessionState::isRecordingChanged, [&] {
        if (!session.isRecording() || started)
            return;
        started = true;
        say("bundle " + session.bundle()->url().string());
        say("recording sessionStart=" + decimal(session.sessionStart())
            + " elapsed=" + decimal(session.elapsed()));
        stopTimer.start(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
    });
    QObject::connect(&stopTimer, &QTimer::timeout, [&] {
        auto stopping = session.stopRecording();
        if (!stopping) {
            QCoreApplication::exit(1);
            return;
        }
        stopping->then(&session, [&](bool saved) {
            say(std::string("stopped saved=") + (saved ? "yes" : "no")
                + " strokes=" + std::to_string(session.strokes().size())
                + " duration=" + decimal(session.project()->duration));
            exitCode = saved ? 0 : 1;
            QCoreApplication::exit(exitCode);
        });
    });
    // The recording starts when the tablet is there, so it hears of the access step.
    QObject::connect(&link, &LinkManager::admitted, [&] {
        say(std::string("paired encrypted=") + (link.isEncrypted() ? "yes" : "no") + " peer=\""
            + link.peerName().value_or("") + "\"");
        if (!started)
            session.requestStartRecording();
    });

    services.start();
    QTimer portWatch;
    QObject::connect(&portWatch, &QTimer::timeout, [&] {
        if (desktop.transport().listeningPort() != 0) {
            say("listening port=" + std::to_string(desktop.transport().listeningPort()));
            portWatch.stop();
        }
    });
    portWatch.start(5);
    QCoreApplication::exec();
    services.stop();
    return exitCode;
}

} // namespace glyphory::ctl
