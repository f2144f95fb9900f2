// glyphory-studio: the desktop application. Wiring only: the services, the app model, the quit
// routes, the login item, the main window and the tray.

#include "core/media/FFmpeg.h"
#include "core/recording/AbandonedRecordingRecovery.h"
#include "core/storage/MacStoragePaths.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/support/Error.h"
#include "linkui/LinkDiagnosticsModel.h"
#include "preview/model/PreviewRenderEngine.h"
#include "studio/app/AppModel.h"
#include "studio/app/AppServices.h"
#include "studio/app/LoginItemSettings.h"
#include "studio/app/QuitCoordinator.h"
#include "studio/app/QuitSignals.h"
#include "studio/app/SessionQuitDeferral.h"
#include "studio/app/WindowModels.h"
#include "studio/app/WindowQuitRoutes.h"
#include "studio/app/tray/AppTray.h"
#include "studio/app/tray/SessionTray.h"
#include "studio/capture/CameraRecorder.h"
#include "studio/capture/CaptureAuthorization.h"
#include "studio/capture/CaptureDeviceSource.h"
#include "studio/capture/CaptureDevices.h"
#include "studio/capture/QtAudioCaptureBackend.h"
#include "studio/capture/QtCameraFrameSource.h"
#include "studio/screens/lessons/LessonThumbnailImages.h"
#include "studio/screens/theme/SymbolicIcons.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QQmlApplicationEngine>
#include <QSessionManager>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <filesystem>
#include <memory>

Q_IMPORT_QML_PLUGIN(Glyphory_StudioPlugin)
Q_IMPORT_QML_PLUGIN(Glyphory_LinkUIPlugin)

namespace {

using namespace glyphory;

SessionRecorderFactories recorderFactories(const CaptureAuthorization& authorization)
{
    return {
        .audio =
            [&authorization] {
                return std::make_unique<AudioRecorder>(
                    std::make_unique<QtAudioCaptureBackend>(Clock::system()), authorization, Clock::system());
            },
        .camera =
            [&authorization] {
                return std::make_unique<CameraRecorder>(
                    std::make_unique<QtCameraFrameSource>(Clock::system()),
                    std::make_unique<FragmentedMovieOutput>(), authorization);
            },
    };
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ffmpeg::routeLogToProject();
    QApplication::setApplicationName(QStringLiteral("glyphory-studio"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quillivant!"));
    QApplication::setDesktopFileName(QStringLiteral("app.glyphory.studio"));
    // Closing the window is a quit request like any other (see WindowQuitRoutes).
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Records, receives and renders lessons."));
    parser.addHelpOption();
    const QCommandLineOption open(
        QStringLiteral("open"), QStringLiteral("Opens a lesson bundle."), QStringLiteral("bundle"));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Starts recording."));
    const QCommandLineOption render(QStringLiteral("render"), QStringLiteral("Renders the open lesson."));
    const QCommandLineOption exportSPV(
        QStringLiteral("export-spv"), QStringLiteral("Exports the open lesson for the video editor."));
    const QCommandLineOption linkDiagnostics(
        QStringLiteral("link-diagnostics"), QStringLiteral("Also opens the link diagnostics window."));
    parser.addOptions({ open, record, render, exportSPV, linkDiagnostics });
    parser.process(app);
    if ((parser.isSet(render) || parser.isSet(exportSPV)) && !parser.isSet(open)) {
        std::fputs("glyphory-studio: --render and --export-spv need --open <bundle>\n", stderr);
        return 2;
    }

    try {
        // The quit routes first, so that a SIGTERM during start-up is a quit like any other.
        QuitCoordinator quit({ [] { QCoreApplication::exit(0); }, QuitCoordinator::systemSleep() });
        QuitSignals signals;
        QObject::connect(&signals, &QuitSignals::received, &quit, &QuitCoordinator::requestQuit);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &quit,
            [&quit](QSessionManager&) { quit.requestQuit(); });

        Defaults& defaults = Defaults::standard();
        AppServices services(defaults);
        SystemCaptureAuthorization authorization;
        QtCaptureDeviceSource deviceSource;
        CaptureDevices devices(deviceSource, authorization, defaults);
        // The run's one recovery of cut-off recordings, over the lessons folder as the settings
        // name it at each pass. Never destroyed: a pass may still run while the process ends.
        auto* recovery = new AbandonedRecordingRecovery(
            [&defaults] { return MacStoragePaths::lessonsFolder(defaults); });
        AppModel model({
            .desktop = services.desktop(),
            .authorization = authorization,
            .devices = &devices,
            .recovery = *recovery,
            .marker = RecoveryMarker(RecoveryMarker::defaultFile()),
            .recorders = recorderFactories(authorization),
        });
        SessionController& session = *model.session();
        SessionQuitDeferral deferral(session);
        quit.setDeferral(&deferral);

        LoginItemSettings loginItem(
            defaults, { .executable = QCoreApplication::applicationFilePath().toStdString() });
        QObject::connect(&app, &QGuiApplication::applicationStateChanged, &loginItem,
            [&loginItem](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    loginItem.refresh();
            });

        if (parser.isSet(open)) {
            // As the Session tab's Open: a lesson that cannot be opened says why and the
            // application goes on without it.
            session.openLesson(std::filesystem::absolute(parser.value(open).toStdString()));
            if (session.lastError())
                std::fprintf(stderr, "glyphory-studio: %s\n", session.lastError()->c_str());
            else
                model.setTab(AppModel::Tab::preview);
        }
        if (parser.isSet(record))
            // As the Session tab's Record, once the window and the link are up.
            QTimer::singleShot(0, &session, [&session] { session.requestStartRecording(); });
        // As the export card's buttons: both save the lesson first, and their progress and
        // outcome show where the buttons' do (the activity list, the card's status lines).
        if (parser.isSet(exportSPV) && session.bundle())
            QTimer::singleShot(0, &session, [&session] { session.exportSPV(); });
        if (parser.isSet(render) && session.bundle())
            QTimer::singleShot(0, &session, [&session] { session.renderVideo(); });

        WindowModels windowModels(model, loginItem);
        // Before the engine, so the window (and its quit routes, which ask the tray) goes first.
        SessionTray traySession(session, [&session] { session.requestStartRecording(); });
        AppTray tray(traySession, services.desktop().storage(), services.desktop().activity(),
            [&quit] { quit.requestQuit(); });
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        installSymbolicIcons(engine);
        installLessonThumbnailImages(engine, windowModels.lessons().images());
        engine.setInitialProperties(windowModels.properties());
        engine.load(QUrl(QStringLiteral("qrc:/app/MainWindow.qml")));
        auto* window
            = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow*>(engine.rootObjects().first());
        if (!window) {
            std::fputs("glyphory-studio: the main window could not be made\n", stderr);
            return 1;
        }

        // Its own window over the application's link; closing it leaves the application running.
        const std::unique_ptr<QObject> diagnostics(parser.isSet(linkDiagnostics)
                ? openLinkDiagnosticsWindow(engine, services.desktop().link(), Clock::system())
                : nullptr);

        // The stage overlays every lesson preview shares and the memory of the first frame's pad
        // mirror, made while the person looks at the window, so that the first lesson opened
        // shows its first picture at once.
        preview::PreviewRenderEngine::prepareShared();

        tray.setWindow(window);
        tray.showIfHosted();
        // Without a tray host a closed window would leave nothing to reach the application by.
        new WindowQuitRoutes(*window, quit, [&tray] { return tray.isShown(); });

        return QApplication::exec();
    } catch (const Error& e) {
        std::fprintf(stderr, "glyphory-studio: %s\n", e.what());
        return 1;
    }
}
