#pragma once
// The application's tray entry: the icon (MenuBarLabel) and its menu (MenuBarControls) over the
// live session and the activity list. Shown only where the desktop has a tray host; there, a
// closed window leaves the application running and choosing the icon brings the window back.
//
// Main thread. The session, storage, activity list, window and quit function must outlive it.

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>

class QWindow;

namespace glyphory {

class ExportActivityCenter;
class MacStorage;
class MenuBarControls;
class MenuBarLabel;
class TraySession;

class AppTray final : public QObject {
    Q_OBJECT

public:
    AppTray(TraySession& session, MacStorage& storage, ExportActivityCenter& activity,
        std::function<void()> quit, QObject* parent = nullptr);
    ~AppTray() override;

    // Shows the icon when a tray host is there; whether it is shown.
    bool showIfHosted();
    bool isShown() const { return m_icon.isVisible(); }
    // The window the icon brings back.
    void setWindow(QWindow* window) { m_window = window; }

    MenuBarControls& controls() const { return *m_controls; }

private:
    QMenu m_menu;
    QSystemTrayIcon m_icon;
    std::unique_ptr<MenuBarControls> m_controls;
    std::unique_ptr<MenuBarLabel> m_label;
    QWindow* m_window = nullptr;
};

} // namespace glyphory
