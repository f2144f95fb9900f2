/*
 * Gathers the free functions for saving, look and render cache into one set of callables;
 * `scratchpad` stays empty here, and ExportRun::runExport skips that copy while it is empty.
 */
#include "core/tabletexport/ExportFileSteps.h"

#include "core/tabletexport/RenderCache.h"
#include "core/tabletexport/RequestLook.h"
#include "core/tabletexport/SavedExport.h"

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
