#pragma once
// The stateless file steps of a tablet export job, handed to the service as plain functions:
// the titled copy in the exports folder, the look written into the lesson, the render cache
// with its fingerprint, and the scratchpad image beside a saved video. The service runs each
// on a worker thread; none touches the service. The host binds the real steps; tests may give
// their own.

#include "core/wire/MacExportPayloads.h"

#include <filesystem>
#include <functional>
#include <string>

namespace glyphory {

struct ExportFileSteps {
    using path = std::filesystem::path;

    // Copies the video into the exports folder under the lesson's title, with its lesson-id
    // sidecar; returns the saved file.
    std::function<path(const path& video, const path& bundle, const path& exportsFolder)> saveExport;
    // Whether the request carries any look field that is written into the lesson.
    std::function<bool(const MacExportRequestPayload&)> carriesLook;
    // Writes the request's look into the lesson's project; throws an Error with a clear
    // sentence when the lesson is still being recorded.
    std::function<void(const path& bundle, const MacExportRequestPayload&)> writeRequestLook;
    // The settings line logged after a look write.
    std::function<std::string(const MacExportRequestPayload&)> exportSettingsLogLine;
    // The render cache file of the request inside the lesson export folder.
    std::function<path(const path& lessonExportFolder, const MacExportRequestPayload&)> renderCachePath;
    // The fingerprint of the lesson's look as it will render (read after the look write).
    std::function<std::string(const path& bundle)> renderFingerprint;
    // Whether the cache file exists and was rendered for this fingerprint.
    std::function<bool(const path& cache, const std::string& fingerprint)> renderCacheUsable;
    // Moves the joined movie into place as the cache and records its fingerprint.
    std::function<void(const path& joinedMovie, const path& cache, const std::string& fingerprint)>
        keepRenderCache;
    // Copies the lesson's scratchpad image beside a saved video (nothing when it has none).
    std::function<void(const path& bundle, const path& savedVideo)> scratchpad;
};

// The steps of SavedExport.h, RequestLook.h and RenderCache.h. The scratchpad copy is the
// renderer's (render/exports/ScratchpadExport.h): the host sets it.
ExportFileSteps standardExportFileSteps();

} // namespace glyphory
