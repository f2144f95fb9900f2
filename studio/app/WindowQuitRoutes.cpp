#include "studio/app/WindowQuitRoutes.h"

#include "studio/app/QuitCoordinator.h"

#include <QEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QWindow>

namespace glyphory {

WindowQuitRoutes::WindowQuitRoutes(
    QWindow& window, QuitCoordinator& quit, std::function<bool()> trayKeepsRunning)
    : QObject(&window)
    , m_window(window)
    , m_quit(quit)
    , m_trayKeepsRunning(std::move(trayKeepsRunning))
{
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
    shortcut->setContext(Qt::ApplicationShortcut);
    connect(shortcut, &QShortcut::activated, &m_quit, &QuitCoordinator::requestQuit);
    m_window.installEventFilter(this);
}

bool WindowQuitRoutes::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::Close
        && !(m_trayKeepsRunning && m_trayKeepsRunning())) {
        // The window stays until the quit is decided: a deferred quit still shows the app.
        event->ignore();
        m_quit.requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace glyphory
