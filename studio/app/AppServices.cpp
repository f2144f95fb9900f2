/*
 * Builds the desktop services from the system's mounts and clock, a host-side Wi-Fi transport and
 * the desktop outputs held as members, and stops them on destruction.
 */
#include "studio/app/AppServices.h"

#include "core/link/transport/WiFiTransport.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "core/support/SessionClock.h"
#include "render/exports/StandardDesktopRendering.h"

namespace glyphory {

AppServices::AppServices(Defaults& defaults)
    : m_keys(LinkFileStore::defaultRoot())
{
    auto transport
        = std::make_shared<WiFiTransport>(LinkRole::host, Clock::system(), WiFiTransport::Options {});
    m_desktop = std::make_unique<DesktopServices>(DesktopServices::Parts {
        .defaults = defaults,
        .keys = m_keys,
        .mounts = MountTable::system(),
        .clock = Clock::system(),
        .outputs = { m_launcher, m_notifications, m_revealer },
        .transports = { transport },
        .deviceName = WiFiTransport::localDeviceName(),
        .rendering = standardDesktopRendering(),
    });
}

// Stops the services while the keys and outputs they were given still exist; m_desktop is declared
// last, so it is also destroyed before them.
AppServices::~AppServices()
{
    m_desktop->stop();
}

} // namespace glyphory
