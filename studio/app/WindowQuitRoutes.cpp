#include "studio/app/WindowQuitRoutes.h"

#include "studio/app/QuitCoordinator.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWindow>

namespace glyphory {

WindowQuitRoutes::WindowQuitRoutes(
    QWindow& window, QuitCoordinator& quit, std::function<bool()> trayKeepsRunning)
    : QObject(&window)
    , m_window(window)
    , m_quit(quit)
    , m_trayKeepsRunning(std::move(trayKeepsRunning))
{
    m_window.installEventFilter(this);
}

bool WindowQuitRoutes::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != &m_window)
        return QObject::eventFilter(watched, event);
    // Read here rather than through a shortcut: the widget application's shortcut matching only
    // knows widget windows, and this window is a Qt Quick one.
    if (event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->keyCombination()
            == QKeyCombination(Qt::ControlModifier, Qt::Key_Q)) {
        m_quit.requestQuit();
        return true;
    }
    if (event->type() == QEvent::Close && !(m_trayKeepsRunning && m_trayKeepsRunning())) {
        // The window stays until the quit is decided: a deferred quit still shows the app.
        event->ignore();
        m_quit.requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace glyphory
