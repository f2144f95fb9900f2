#pragma once
// The application's desktop services and what they stand on: the user's settings and link keys,
// the machine's mounts and clocks, the session bus for the launcher entry, notifications and
// the file manager, one Wi-Fi transport in the host role, and the lesson renderer.
//
// Main thread only; made once, after the application object, and kept for the run.

#include "core/activity/DBusDesktop.h"
#include "core/desktop/DesktopServices.h"
#include "core/link/crypto/LinkFileStore.h"

#include <memory>

namespace glyphory {

class AppServices {
public:
    // `defaults` must outlive the object.
    explicit AppServices(Defaults& defaults);
    ~AppServices();
    AppServices(const AppServices&) = delete;
    AppServices& operator=(const AppServices&) = delete;

    DesktopServices& desktop() { return *m_desktop; }

private:
    LinkFileStore m_keys;
    DBusLauncherEntry m_launcher;
    DBusNotificationSink m_notifications;
    DBusFileRevealer m_revealer;
    std::unique_ptr<DesktopServices> m_desktop;
};

} // namespace glyphory
