#include "tools/glyphoryctl/HostExport.h"

#include "render/exports/DriverLessonRendering.h"
#include "render/exports/ScratchpadExport.h"

namespace glyphory::ctl {

// The renderer over the lesson render driver and the exports-folder steps, with the lesson's
// scratchpad copied beside every newly rendered video.
std::optional<HostExportParts> hostExportParts()
{
    HostExportParts parts;
    parts.renderer = std::make_shared<DriverLessonRendering>();
    parts.files = standardExportFileSteps();
    parts.files.scratchpad = [](const std::filesystem::path& bundle, const std::filesystem::path& video) {
        scratchpadPNGExport(bundle, video);
    };
    return parts;
}

} // namespace glyphory::ctl
