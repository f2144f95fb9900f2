// `glyphoryctl session --import FILE…`: the open lesson's imports over the link, as the
// application runs them. The link is set up as `host` does and the session controller is its
// only reader. Once the first tablet is admitted the files are imported into the open lesson
// (--open BUNDLE, else a new lesson), each sent to the tablet as its picture; the tablet's own
// source uploads are taken meanwhile. The command ends when the tablet leaves (or after
// --timeout seconds), once the lesson's saves are written.
//
//   session --lessons DIR --import FILE… [--open BUNDLE] [--timeout SECONDS]
//           [--port N] [--listen ADDRESS] [--code NNNNNN] [--key-store DIR] [--name NAME]
//
// Output lines (stdout, flushed at once):
//     listening port=<n>
//     paired encrypted=<yes|no> peer="<name>"
//     bundle <path>
//     source <id> path=<bundle-relative path> kind=<photo|video|web|canvas>
//     error <lastError>              whenever the session's status line changes
//     done sources=<n>

#include "tools/glyphoryctl/Command.h"
#include "tools/glyphoryctl/HeadlessDesktop.h"

#include "studio/session/SessionController.h"

#include "core/storage/MountTable.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <set>

namespace glyphory::ctl {

namespace {

namespace fs = std::filesystem;

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The files after --import, up to the next option.
std::vector<fs::path> importedFiles(const Args& args)
{
    std::vector<fs::path> files;
    const auto at = std::find(args.begin(), args.end(), "--import");
    for (auto it = at == args.end() ? at : at + 1; it != args.end() && !it->starts_with("--"); ++it)
        files.push_back(fs::absolute(*it));
    return files;
}

} // namespace

int importSession(const Args& args)
{
    const auto files = importedFiles(args);
    if (files.empty())
        throw UsageError { "--import takes one or more files" };
    double timeout = 120;
    if (const auto t = option(args, "--timeout")) {
        timeout = number(*t, "--timeout");
        if (!(timeout > 0) || timeout > 86'400)
            throw UsageError { "--timeout takes seconds between 0 and 86400" };
    }
    HeadlessDesktop desktop(HeadlessOptions::parse(args, "GlyphoryStudio session"));
    DesktopServices& services = desktop.services();
    const fs::path lessons = desktop.options.lessons;
    services.handOverLinkReading();
    const RecoveryMarker marker(RecoveryMarker::defaultFile());
    // Asked again on each recovery: a copy each time, never a move.
    // NOLINTNEXTLINE(performance-no-automatic-move)
    AbandonedRecordingRecovery recovery([lessons] { return lessons; });
    SessionController session({
        .defaults = desktop.defaults(),
        .storage = services.storage(),
        .mounts = MountTable::system(),
        .clock = Clock::system(),
        .recovery = recovery,
        .marker = marker,
        .requestLibraryScan = [&services] { services.library().requestScan(); },
        .link = &services.link(),
        .receiver = &services.receiver(),
        .exportMessage = [&services](const LinkMessage& m) { services.handleExportMessage(m); },
    });
    if (const auto open = option(args, "--open")) {
        const ProjectBundle bundle { fs::absolute(*open) };
        session.rebuildIfAbandoned(bundle);
        session.openLesson(bundle.url());
        if (session.lastError())
            throw Error(*session.lastError());
    }

    QObject::connect(&session, &SessionState::lastErrorChanged, [&session] {
        if (session.lastError())
            say("error " + *session.lastError());
    });
    std::set<Uuid> announced;
    auto announce = [&] {
        if (!session.project() || !session.bundle())
            return;
        for (const MediaSource& s : session.project()->sources) {
            if (!announced.insert(s.id).second)
                continue;
            const char* kinds[] = { "photo", "video", "web", "canvas" };
            say("source " + s.id.toString() + " path=" + s.path
                + " kind=" + kinds[static_cast<int>(s.kind.value_or(SourceKind::photo))]);
        }
    };
    std::optional<fs::path> shownBundle;
    QObject::connect(&session, &SessionState::bundleChanged, [&] {
        if (session.bundle() && session.bundle()->url() != shownBundle) {
            shownBundle = session.bundle()->url();
            say("bundle " + shownBundle->string());
        }
    });
    if (session.bundle()) {
        shownBundle = session.bundle()->url();
        say("bundle " + shownBundle->string());
    }
    announce();
    QObject::connect(&session, &SessionState::projectChanged, announce);

    LinkManager& link = services.link();
    bool admitted = false;
    QObject::connect(&link, &LinkManager::admitted, [&] {
        say(std::string("paired encrypted=") + (link.isEncrypted() ? "yes" : "no") + " peer=\""
            + link.peerName().value_or("") + "\"");
        if (admitted)
            return;
        admitted = true;
        session.importPhotos(files);
    });
    // The tablet's leaving ends the run.
    QObject::connect(&link, &LinkManager::stateChanged, [&] {
        if (admitted && link.state() != LinkState::connected)
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    });
    QTimer::singleShot(
        std::chrono::milliseconds(static_cast<long long>(timeout * 1000)), [] { QCoreApplication::exit(1); });

    services.start();
    QTimer portWatch;
    QObject::connect(&portWatch, &QTimer::timeout, [&] {
        if (desktop.transport().listeningPort() != 0) {
            say("listening port=" + std::to_string(desktop.transport().listeningPort()));
            portWatch.stop();
        }
    });
    portWatch.start(5);
    const int code = QCoreApplication::exec();
    // The last saves are written before the lesson is let go.
    if (session.bundle() && session.project()) {
        auto saved = session.saveProject();
        while (!saved.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    services.stop();
    say("done sources=" + std::to_string(session.project() ? session.project()->sources.size() : 0));
    return code;
}

} // namespace glyphory::ctl
