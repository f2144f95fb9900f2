// `glyphoryctl session --lessons DIR --open BUNDLE (--render | --export-spv) …`: opens BUNDLE in
// the live session and presses the export buttons, with the activity list, the desktop's file
// manager (ShowItems on the session bus) and the session's settings as the application has them.
//
//   --render        the video: "<exports>/<name>-render/lesson.mp4"
//   --export-spv    the structured folder: "<exports>/<name>-spv-export"
//   --exports DIR   the exports folder (default: "Exports" in the lessons folder)
//   --height N      the render's output height (720, 1080, 1440 or 2160; default 1080)
//   --fast          the render's fast mode
//
// Output lines (stdout, flushed at once):
//     bundle <path>
//     render status <the session's render line, or "-">
//     export status <the session's export line, or "-">
//     activity id=<row id> stage=<…> fraction=<0.00…1.00>
//     failed: <the session's lastError>
// The exit code is 0 when every export asked for succeeded, 1 otherwise.

#include "tools/glyphoryctl/SessionExports.h"

#include "tools/glyphoryctl/ActivityLines.h"

#include "studio/session/SessionController.h"

#include "core/activity/DBusDesktop.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/activity/ExportCalibration.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "render/exports/DriverLessonRendering.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>

#include <cstdio>

namespace glyphory::ctl {

namespace fs = std::filesystem;

namespace {

void say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

int outputHeight(const Args& args)
{
    const auto text = option(args, "--height");
    if (!text)
        return 1080;
    const double h = number(*text, "--height");
    if (h != 720 && h != 1080 && h != 1440 && h != 2160)
        throw UsageError { "--height takes 720, 1080, 1440 or 2160" };
    return static_cast<int>(h);
}

} // namespace

bool wantsSessionExports(const Args& args)
{
    return hasFlag(args, "--render") || hasFlag(args, "--export-spv");
}

int runSessionExports(const Args& args, SessionWorld world)
{
    const auto open = option(args, "--open");
    if (!open)
        throw UsageError { "--render and --export-spv need --open <bundle>" };
    const int height = outputHeight(args);
    if (const auto exports = option(args, "--exports"))
        world.defaults.setMacExportsFolder(fs::absolute(*exports).lexically_normal().string());
    else
        world.defaults.setMacExportsFolder(std::nullopt);

    DBusFileRevealer revealer;
    ExportCalibration calibration({ world.defaults, Clock::system() });
    ExportActivityCenter activity({ calibration, Clock::system() }, { .revealer = &revealer });
    SessionController session({
        .defaults = world.defaults,
        .storage = world.storage,
        .mounts = world.mounts,
        .clock = Clock::system(),
        .recovery = world.recovery,
        .marker = world.marker,
        .requestLibraryScan = {},
        .exports = { .activity = &activity,
            .revealer = &revealer,
            .renderer = std::make_shared<DriverLessonRendering>() },
    });
    session.setExportOutputHeight(height);
    session.setExportFast(hasFlag(args, "--fast"));

    session.openLesson(fs::absolute(*open).lexically_normal());
    if (session.lastError())
        throw Error(*session.lastError());
    say("bundle " + session.bundle()->url().string());

    std::map<std::string, std::string> shownRows;
    QObject::connect(&activity, &ExportActivityCenter::activitiesChanged,
        [&activity, &shownRows] { sayActivityChanges(activity, shownRows); });
    QObject::connect(&session, &SessionState::renderStatusChanged,
        [&session] { say("render status " + session.renderStatus().value_or("-")); });
    QObject::connect(&session, &SessionState::exportStatusChanged,
        [&session] { say("export status " + session.exportStatus().value_or("-")); });

    if (hasFlag(args, "--export-spv"))
        session.exportSPV();
    if (hasFlag(args, "--render")) {
        session.renderVideo();
        if (!session.renderProgress() && !session.lastError())
            throw Error("The lesson has nothing to render.");
    }
    QEventLoop loop;
    const auto checkDone = [&] {
        if (!session.isSPVExporting() && !session.renderProgress())
            loop.quit();
    };
    QObject::connect(&session, &SessionState::isSPVExportingChanged, &loop, checkDone);
    QObject::connect(&session, &SessionState::renderProgressChanged, &loop, checkDone);
    if (session.isSPVExporting() || session.renderProgress())
        loop.exec();
    QCoreApplication::processEvents();

    // A call to the bus answers only after the bus has every message sent before it, so the
    // file manager's ShowItems is out before the program ends.
    if (QDBusConnection::sessionBus().isConnected())
        QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.DBus"));
    if (session.lastError()) {
        say("failed: " + *session.lastError());
        return 1;
    }
    return 0;
}

} // namespace glyphory::ctl
