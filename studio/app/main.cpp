// glyphory-studio: the desktop application. Wiring only: the services, the quit routes, the
// login item and the main window.

#include "core/support/Defaults.h"
#include "core/support/Error.h"
#include "studio/app/AppServices.h"
#include "studio/app/InputEventLogger.h"
#include "studio/app/LoginItemSettings.h"
#include "studio/app/QuitCoordinator.h"
#include "studio/app/QuitSignals.h"
#include "studio/app/WindowQuitRoutes.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QQmlApplicationEngine>
#include <QSessionManager>
#include <QWindow>

#include <cstdio>

int main(int argc, char** argv)
{
    using namespace glyphory;
    QApplication app(argc, argv);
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
    parser.addOptions({ open, record, render, exportSPV });
    parser.process(app);
    for (const auto& option : { open, record, render, exportSPV }) {
        if (parser.isSet(option)) {
            std::fprintf(
                stderr, "glyphory-studio: --%s is not available yet\n", qPrintable(option.names().first()));
            return 2;
        }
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
        InputEventLogger inputLogger;

        LoginItemSettings loginItem(
            defaults, { .executable = QCoreApplication::applicationFilePath().toStdString() });
        QObject::connect(&app, &QGuiApplication::applicationStateChanged, &loginItem,
            [&loginItem](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    loginItem.refresh();
            });

        QQmlApplicationEngine engine;
        engine.load(QUrl(QStringLiteral("qrc:/app/MainWindow.qml")));
        auto* window
            = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow*>(engine.rootObjects().first());
        if (!window) {
            std::fputs("glyphory-studio: the main window could not be made\n", stderr);
            return 1;
        }
        // No tray icon yet: closing the window quits.
        new WindowQuitRoutes(*window, quit, [] { return false; });

        services.desktop().start();
        return QApplication::exec();
    } catch (const Error& e) {
        std::fprintf(stderr, "glyphory-studio: %s\n", e.what());
        return 1;
    }
}
