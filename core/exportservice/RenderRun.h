#pragma once
// One rendering run of a tablet job, shared by the piece loop (RunExport.cpp) and its progress
// pumps (ExportProgress.cpp). Main thread, except `Cell`, which the renderer's threads write.

#include "core/exportservice/MacExportService.h"

#include <mutex>
#include <optional>

namespace glyphory {

struct MacExportService::RenderRun {
    // The newest progress of the running piece, written by the renderer, taken by the pump.
    struct Cell {
        std::mutex lock;
        std::optional<double> value; // guarded by lock
    };

    Uuid lessonID;
    double startedAt = 0;
    std::filesystem::path work; // ".mac-render-<uuid>" in the lesson export folder
    int fps = 30;
    std::int64_t frames = 0; // the lesson's frame count
    std::shared_ptr<Cell> cell; // the running piece's
    std::shared_ptr<bool> pumpStopped; // set to end the running piece's pump
};

} // namespace glyphory
