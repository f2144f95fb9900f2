#pragma once
// One desktop-side export of a lesson, run on a worker thread: segmented renders into a work
// folder ".mac-render-<uuid>" of the lesson export folder, cut at every pause and trimmed to
// the frames each wrote, joined into "lesson.mp4" and placed as "mac-<height>p.mp4" beside it.
//
// MacExportControl is the link between the user's controls (main thread) and the run (worker):
// a pause cuts the current render short and holds the run at its next checkpoint until a
// resume; a cancel wakes a held run and stops the render. Thread-safe.

#include "core/library/LessonRendering.h"
#include "core/library/MacLessonLibrary.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace glyphory {

class MacExportControl {
public:
    // Returns whether the state changed (pausing a paused run or resuming a running one does not).
    bool pause();
    bool resume();
    void cancel();
    bool isPaused() const;
    bool isCancelled() const;
    // The checkpoint: waits while paused; throws LibraryError("Cancelled") once cancelled.
    void waitWhilePaused();
    // The flag the current render watches; set by a pause or a cancel, cleared per segment.
    const std::atomic<bool>& renderCancel() const { return m_renderCancel; }
    void startSegment();

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_paused = false; // guarded by m_lock
    bool m_cancelled = false; // guarded by m_lock
    std::atomic<bool> m_renderCancel { false };
};

struct MacExportRequest {
    std::filesystem::path bundle;
    std::filesystem::path lessonExportFolder; // exports folder / upper-case project id
    int outputHeight = 1080; // one of 720, 1080, 1440, 2160 (else 1080)
    bool fast = false;
    bool removePenTaps = true;
    bool sharpen = false;
};

// The height a request renders at: the asked one when supported, else 1080.
int supportedOutputHeight(int requested);

// Runs the export to the end and returns the placed movie. `progress` gets the overall fraction
// of the lesson. Throws LibraryError("Cancelled") when cancelled, LibraryError("Renderer produced
// no frames.") for a render that wrote nothing unasked, or the renderer's or file system's error.
// On any failure the work folder is removed and no partial export is left; the lesson export
// folder and an export placed by an earlier run stay.
std::filesystem::path runMacExport(const MacExportRequest& request, LessonRendering& renderer,
    MacExportControl& control, const std::function<void(double)>& progress);

} // namespace glyphory
