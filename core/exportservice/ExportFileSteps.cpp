/*
 * Fills the table of file steps with the real functions for saving an export, its look and the
 * render cache, so code handed the table reaches them through its fields and names none directly.
 */
#include "core/exportservice/ExportFileSteps.h"

#include "core/exportservice/RenderCache.h"
#include "core/exportservice/RequestLook.h"
#include "core/exportservice/SavedExport.h"

namespace glyphory {

ExportFileSteps standardExportFileSteps()
{
    ExportFileSteps steps;
    steps.saveExport = saveExport;
    steps.carriesLook = carriesLook;
    steps.writeRequestLook = writeRequestLook;
    steps.exportSettingsLogLine = exportSettingsLogLine;
    steps.renderCachePath = renderCachePath;
    steps.renderFingerprint = renderFingerprint;
    steps.renderCacheUsable = renderCacheUsable;
    steps.keepRenderCache = keepRenderCache;
    return steps;
}

} // namespace glyphory
