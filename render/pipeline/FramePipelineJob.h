#pragma once
// The frame pipeline as one job for the render driver: started once, cancellable from any
// thread, reporting progress, and ending with exactly one outcome.
//
// The job runs the pipeline on a thread of its own. It completes when every frame of the range
// was appended; the writer is then left open for the driver, which drains the narration,
// writes stills and finishes the movies. It fails with the render's first failure, or is
// cancelled; in both cases it abandons the outputs first (stops the watchdog, cancels the writer
// and the narration reader), so no partial movie stays behind. The outcome is published only
// after every thread of the job has ended.
//
// Without a watchdog of the driver's, the job makes its own, on the given clock, whose stall
// abort cancels the writer and the narration reader.

#include "render/pipeline/FramePipeline.h"

#include <QFuture>
#include <QPromise>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

namespace glyphory {

struct PipelineOutcome {
    enum class Status { completed, cancelled, failed };
    Status status = Status::completed;
    PipelineCounts counts; // what was appended before the job ended
    std::string message; // the failure's sentence; empty otherwise
    std::exception_ptr error; // the failure itself
};

struct PipelineJobSettings {
    const Clock* clock = &Clock::system(); // for the job's own watchdog; outlives the job
    double watchdogTickSeconds = 1.0;
};

class FramePipelineJob {
public:
    using Settings = PipelineJobSettings;

    // A stop asked of `inputs.cancel` cancels the job as cancel() does; `inputs.watchdog` may be
    // empty.
    explicit FramePipelineJob(FramePipelineInputs inputs, Settings settings = {});
    // Cancels a job still running and waits for it.
    ~FramePipelineJob();
    FramePipelineJob(const FramePipelineJob&) = delete;
    FramePipelineJob& operator=(const FramePipelineJob&) = delete;

    // Once; returns at once.
    void start();
    // Any thread, any time (also before start, which then ends the job as cancelled).
    void cancel();
    // Fraction of the range appended so far, 0…1.
    double progress() const { return m_progress.load(); }
    // Resolved exactly once, never with an exception.
    QFuture<PipelineOutcome> result() const { return m_future; }
    // Blocks until the outcome is there.
    PipelineOutcome wait();

private:
    void runJob();

    std::stop_source m_stop; // the job's own cancel, which the caller's token also asks
    FramePipelineInputs m_inputs;
    std::optional<std::stop_callback<std::function<void()>>> m_forward;
    const Settings m_settings;
    std::unique_ptr<ExportProgressWatchdog> m_ownWatchdog;
    std::atomic<double> m_progress { 0 };
    QPromise<PipelineOutcome> m_promise;
    QFuture<PipelineOutcome> m_future;
    std::thread m_thread;
    bool m_started = false;
};

} // namespace glyphory
