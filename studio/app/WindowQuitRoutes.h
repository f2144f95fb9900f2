#pragma once
// The main window's ways to quit: Ctrl+Q, and closing the window where no tray icon keeps the
// application reachable. Both go through the quit coordinator, so a running recording is saved.
//
// Main thread only; the window and the coordinator must outlive the object.

#include <QObject>

#include <functional>

class QWindow;

namespace glyphory {

class QuitCoordinator;

class WindowQuitRoutes final : public QObject {
    Q_OBJECT

public:
    // `trayKeepsRunning`: whether a tray icon is shown, so a closed window only hides.
    WindowQuitRoutes(QWindow& window, QuitCoordinator& quit, std::function<bool()> trayKeepsRunning);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWindow& m_window;
    QuitCoordinator& m_quit;
    std::function<bool()> m_trayKeepsRunning;
};

} // namespace glyphory
