#include "studio/app/AppServices.h"

#include "core/exportservice/ExportTimers.h"
#include "core/lesson/SessionClock.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/storage/MountTable.h"
#include "core/support/Clock.h"
#include "render/exports/DriverLessonRendering.h"
#include "render/exports/ScratchpadExport.h"
#include "render/thumbs/LessonThumbnailCache.h"

#include <QtConcurrent/QtConcurrentRun>

namespace glyphory {

namespace fs = std::filesystem;

AppServices::AppServices(Defaults& defaults)
    : m_keys(LinkFileStore::defaultRoot())
{
    auto transport = std::make_shared<WiFiTransport>(LinkRole::host, WiFiTransport::Options {});
    m_desktop = std::make_unique<DesktopServices>(DesktopServices::Parts {
        .defaults = defaults,
        .keys = m_keys,
        .mounts = MountTable::system(),
        .clock = Clock::system(),
        .exportTimers = ExportTimers::system(),
        .uptime = &SessionClock::now,
        .outputs = { m_launcher, m_notifications, m_revealer },
        .transports = { transport },
        .deviceName = WiFiTransport::localDeviceName(),
        .rendering = rendering(),
    });
}

AppServices::~AppServices()
{
    m_desktop->stop();
}

DesktopRendering AppServices::rendering()
{
    DesktopRendering parts;
    parts.renderer = std::make_shared<DriverLessonRendering>();
    parts.files = standardExportFileSteps();
    parts.files.scratchpad
        = [](const fs::path& bundle, const fs::path& video) { scratchpadPNGExport(bundle, video); };
    parts.scratchpad
        = [](const fs::path& bundle, const fs::path& movie) { scratchpadPNGExport(bundle, movie); };
    // The quick look reads the frames the cache holds; it blocks, so it runs on the pool.
    parts.thumbnails = [](const fs::path& bundle) {
        return QtConcurrent::run([bundle] { return LessonThumbnailCache::frames(bundle).values; });
    };
    return parts;
}

} // namespace glyphory
