/*
 * Runs one frame pipeline on a background thread and turns whatever ends it, a return, an
 * exception or a cancel, into a single published outcome. The constructor ties the caller's cancel
 * token to the job's own and start() launches runJob(). That method hooks progress and
 * cancellation into a copy of the inputs, runs the pipeline and cleans up before it resolves the
 * future.
 */
#include "render/pipeline/FramePipelineJob.h"

#include "render/pipeline/SerialQueue.h"

namespace glyphory {

FramePipelineJob::FramePipelineJob(FramePipelineInputs inputs, Settings settings)
    : m_inputs(std::move(inputs))
    , m_settings(std::move(settings))
    , m_future(m_promise.future())
{
    m_promise.start();
    // Registered on the caller's token before the next statement replaces it with the job's own.
    // If the caller has already asked for a stop, the callback runs right here.
    m_forward.emplace(
        m_inputs.cancel, std::function<void()>([stop = m_stop]() mutable { stop.request_stop(); }));
    m_inputs.cancel = m_stop.get_token();
}

FramePipelineJob::~FramePipelineJob()
{
    cancel();
    if (m_thread.joinable())
        m_thread.join();
    // Without a thread nothing else would resolve the future, and its holders would wait for ever.
    if (!m_started) {
        PipelineOutcome outcome;
        outcome.status = PipelineOutcome::Status::cancelled;
        m_promise.addResult(outcome);
        m_promise.finish();
    }
}

void FramePipelineJob::cancel()
{
    m_stop.request_stop();
}

void FramePipelineJob::start()
{
    if (m_started)
        return;
    m_started = true;
    m_thread = std::thread([this] {
        nameThisThread("render.pipeline");
        runJob();
    });
}

// Needs start() first: without it only the destructor publishes an outcome.
PipelineOutcome FramePipelineJob::wait()
{
    m_future.waitForFinished();
    return m_future.result();
}

void FramePipelineJob::runJob()
{
    FrameSink* writer = m_inputs.writer;
    NarrationFeed* narration = m_inputs.narration;
    if (!m_inputs.watchdog) {
        m_ownWatchdog = std::make_unique<ExportProgressWatchdog>(
            [writer, narration](std::exception_ptr error) {
                if (writer)
                    writer->cancel(error);
                if (narration)
                    narration->cancel();
            },
            *m_settings.clock, m_settings.watchdogTickSeconds);
        m_inputs.watchdog = m_ownWatchdog.get();
    }
    // A copy, because the cancel token and the watchdog in m_inputs are read again after the
    // pipeline has taken this one.
    FramePipelineInputs inputs = m_inputs;
    const auto driverProgress = inputs.progress;
    inputs.progress = [this, driverProgress](double fraction) {
        m_progress.store(fraction);
        if (driverProgress)
            driverProgress(fraction);
    };
    // A cancel also stops the writer at once: an append waiting for a stuck encoder would
    // otherwise hold the job until the encoder moves.
    std::optional<std::stop_callback<std::function<void()>>> stopWriter;
    stopWriter.emplace(m_inputs.cancel, std::function<void()>([writer] {
        if (writer)
            writer->cancel(nullptr);
    }));

    PipelineOutcome outcome;
    std::unique_ptr<FramePipeline> pipeline;
    try {
        pipeline = std::make_unique<FramePipeline>(std::move(inputs));
        outcome.counts = pipeline->run();
        // A cancelled run returns normally, so only the token tells it from a finished one.
        if (m_inputs.cancel.stop_requested())
            outcome.status = PipelineOutcome::Status::cancelled;
        else
            m_progress.store(1.0);
    } catch (...) {
        // Null when the constructor threw; the counts then stay 0.
        if (pipeline)
            outcome.counts = pipeline->counts();
        outcome.error = std::current_exception();
        outcome.status = m_inputs.cancel.stop_requested() ? PipelineOutcome::Status::cancelled
                                                          : PipelineOutcome::Status::failed;
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception& e) {
            outcome.message = e.what();
        } catch (...) {
            outcome.message = "render failed";
        }
    }
    pipeline.reset();
    // Destroying the callback waits for one running on another thread. From here on a cancel no
    // longer reaches the writer, which the driver still uses after a completed run.
    stopWriter.reset();
    if (outcome.status != PipelineOutcome::Status::completed)
        abandonOutputs(m_inputs.watchdog, writer, narration);
    m_ownWatchdog.reset(); // joins its thread before the outcome is published
    if (outcome.status == PipelineOutcome::Status::cancelled) {
        outcome.error = nullptr;
        outcome.message.clear();
    }
    m_promise.addResult(outcome);
    m_promise.finish();
}

} // namespace glyphory
