#pragma once
// One segmented render of a lesson, the single way both the desktop-side export queue and the
// tablet export service render: measure the lesson, render from a first frame, cut the render
// short at a pause, trim the cut part to the frames it holds, render the rest from the first
// missing frame once resumed, and join the parts into the work folder's "lesson.mp4".
//
// Threads: made, steered and awaited on the main thread. The measurement, the renders, moves,
// trims and the join run on pool threads and touch only what they are handed (the renders on
// threads of their own, at the main thread's niceness); the renderer's progress crosses back
// through one locked cell that the job's pump empties every 0.25 s.
//
// Ownership: an owner keeps one job per request from the moment it is queued (a pause before
// the render holds the owner's first checkpoint) and shares it with the running coroutines,
// which keep it alive. The work folder belongs to the owner: the job writes into it, never
// removes it.

#include "core/exportjob/LessonRendering.h"
#include "core/support/Error.h"

#include <QCoroTask>
#include <QPromise>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace glyphory {

class Clock;

// A failure of the segmented render; what() is the sentence ("Cancelled" once cancelled).
class SegmentedRenderError : public Error {
public:
    using Error::Error;
};

// Said of a lesson whose length cannot be turned into a number of frames.
inline constexpr const char* kUnusableLessonLength
    = "This lesson's length is not a usable number of seconds, so it cannot be rendered.";

// The height a request renders at: the asked one when it is 720, 1080, 1440 or 2160, else 1080.
int supportedOutputHeight(int requested);

struct SegmentedRenderRequest {
    std::filesystem::path bundle;
    std::filesystem::path work; // pieces go to work / "segment-<k>", parts and the join beside them
    int outputHeight = 1080;
    bool fast = false;
    bool removePenTaps = true;
    bool sharpen = false;
};

class SegmentedRenderJob : public std::enable_shared_from_this<SegmentedRenderJob> {
public:
    // Called on the main thread with the lesson's overall fraction (0…1).
    using Progress = std::function<void(double)>;
    static constexpr double kPumpInterval = 0.25;

    // The clock and sleep of the pump; both must outlive the job's coroutines.
    SegmentedRenderJob(std::shared_ptr<LessonRendering> renderer, const Clock& timers);

    // --- controls (main thread). pause/resume answer whether the state changed; pausing a
    // cancelled job does not.
    bool pause();
    bool resume();
    void cancel();
    bool isPaused() const { return m_paused; }
    bool isCancelled() const { return m_stop.stop_requested(); }
    std::stop_token stopToken() const { return m_stop.get_token(); }

    // The pause checkpoint: returns once the job is not paused; throws SegmentedRenderError
    // "Cancelled" once it is cancelled.
    QCoro::Task<void> checkpoint();

    // The lesson's frame rate and frame count at `outputHeight`. Throws SegmentedRenderError for
    // a lesson whose length gives no usable frame count.
    QCoro::Task<LessonTiming> measure(std::filesystem::path bundle, int outputHeight);

    // Renders every frame of `timing` in pieces and joins them; answers work / "lesson.mp4".
    // `progress` hears the overall fraction every 0.25 s while the job renders and is not
    // paused, until the join. Cancelled: SegmentedRenderError "Cancelled"; a render that wrote
    // nothing unasked: "Renderer produced no frames."; the renderer's and file errors pass on.
    QCoro::Task<std::filesystem::path> render(
        SegmentedRenderRequest request, LessonTiming timing, Progress progress);

    // Removes an owner's work folder off the main thread; failures are ignored (a leftover
    // hidden folder harms nothing).
    static QCoro::Task<void> removeWorkFolder(std::filesystem::path work);

private:
    // The newest overall fraction of the running piece, written by the renderer's threads.
    struct Cell {
        std::mutex lock;
        std::optional<double> value; // guarded by lock
    };
    QCoro::Task<void> pump(std::shared_ptr<bool> stopped, Progress progress);
    QCoro::Task<std::filesystem::path> renderPieces(
        const SegmentedRenderRequest& request, LessonTiming timing);

    std::shared_ptr<LessonRendering> m_renderer;
    const Clock& m_timers;
    std::stop_source m_stop;
    bool m_paused = false;
    std::shared_ptr<QPromise<void>> m_released; // the held checkpoint's wake-up
    std::optional<std::stop_source> m_cut; // stops the running piece
    std::shared_ptr<Cell> m_cell = std::make_shared<Cell>();
};

} // namespace glyphory
