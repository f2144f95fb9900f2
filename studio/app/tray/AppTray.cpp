#include "studio/app/tray/AppTray.h"

#include "studio/app/tray/MenuBarControls.h"
#include "studio/app/tray/MenuBarLabel.h"

#include <QWindow>

namespace glyphory {

AppTray::AppTray(TraySession& session, MacStorage& storage, ExportActivityCenter& activity,
    std::function<void()> quit, QObject* parent)
    : QObject(parent)
{
    m_controls = std::make_unique<MenuBarControls>(m_menu, session, storage, activity, std::move(quit));
    m_label = std::make_unique<MenuBarLabel>(m_icon, activity);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A plain click brings the window back (it may have been closed into the tray); the
        // menu has its own button.
        if (reason != QSystemTrayIcon::Trigger || !m_window)
            return;
        m_window->show();
        m_window->raise();
        m_window->requestActivate();
    });
}

AppTray::~AppTray()
{
    m_icon.hide();
    m_icon.setContextMenu(nullptr);
}

bool AppTray::showIfHosted()
{
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon.show();
    return m_icon.isVisible();
}

} // namespace glyphory
