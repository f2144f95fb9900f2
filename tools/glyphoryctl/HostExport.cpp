#include "tools/glyphoryctl/HostExport.h"

#include "render/exports/DriverLessonRendering.h"
#include "render/exports/ScratchpadExport.h"
#include "render/thumbs/LessonThumbnailCache.h"

#include <QtConcurrent/QtConcurrentRun>

namespace glyphory::ctl {

namespace fs = std::filesystem;

// The renderer over the lesson render driver and the exports-folder steps, with the lesson's
// scratchpad copied beside every newly rendered video.
DesktopRendering hostRendering()
{
    DesktopRendering parts;
    parts.renderer = std::make_shared<DriverLessonRendering>();
    parts.files = standardExportFileSteps();
    parts.files.scratchpad
        = [](const fs::path& bundle, const fs::path& video) { scratchpadPNGExport(bundle, video); };
    parts.scratchpad
        = [](const fs::path& bundle, const fs::path& movie) { scratchpadPNGExport(bundle, movie); };
    // The quick look reads the frames the cache holds (or the quick still); it blocks, so it
    // runs on the pool.
    parts.thumbnails = [](const fs::path& bundle) {
        return QtConcurrent::run([bundle] { return LessonThumbnailCache::frames(bundle).values; });
    };
    return parts;
}

} // namespace glyphory::ctl
