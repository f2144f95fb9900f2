#include "render/exports/StandardDesktopRendering.h"

#include "render/exports/DriverLessonRendering.h"
#include "render/exports/ScratchpadExport.h"
#include "render/thumbs/LessonThumbnailCache.h"

#include <QtConcurrent/QtConcurrentRun>

namespace glyphory {

namespace fs = std::filesystem;

DesktopRendering standardDesktopRendering()
{
    DesktopRendering parts;
    parts.renderer = std::make_shared<DriverLessonRendering>();
    parts.files = standardExportFileSteps();
    const auto scratchpad
        = [](const fs::path& bundle, const fs::path& movie) { scratchpadPNGExport(bundle, movie); };
    parts.files.scratchpad = scratchpad;
    parts.scratchpad = scratchpad;
    // The quick look reads the frames the cache holds (or the quick still); it blocks, so it
    // runs on the pool.
    parts.thumbnails = [](const fs::path& bundle) {
        return QtConcurrent::run([bundle] { return LessonThumbnailCache::frames(bundle).values; });
    };
    return parts;
}

} // namespace glyphory
