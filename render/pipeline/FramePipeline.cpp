/*
 * Renders a range of frames by running several producer threads and writing their results in order
 * on the calling thread. run() installs the ways to abort and cancel, starts the producers, then
 * takes and writes one frame at a time. writeFrame() appends the pictures, returns the producer's
 * permit, stamps the watchdog and asks for narration a second ahead of the video. After the loop
 * the producers are joined, and only then is a failure thrown. A sleeping thread may be waiting on
 * the exchange, the selfie feed or a gate, so ending early has to reach all three.
 */
#include "render/pipeline/FramePipeline.h"

#include "render/pipeline/FrameProducer.h"
#include "render/pipeline/SerialQueue.h"
#include "render/video/RenderError.h"
#include "render/video/RenderProfile.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

namespace glyphory {

namespace {
constexpr int64_t kMeasuredFrames = 50;
constexpr int64_t kMaxProducers = 8;
constexpr uint64_t kSmallMemory = 6ull << 30; // 6 GiB
} // namespace

int64_t producerCount(const RenderOptions& options, int64_t cores, uint64_t memoryBytes)
{
    // An explicit count wins over cores and memory but is held to 1 to 8: 0 gives 1 and 20 gives
    // 8.
    if (options.workerCount)
        return std::clamp<int64_t>(*options.workerCount, 1, kMaxProducers);
    if (memoryBytes < kSmallMemory)
        return 2;
    if (options.fast) {
        if (cores >= 12)
            return 6;
    } else if (cores >= 8) {
        return 4;
    }
    // Fast mode gives 5 for 10 cores and 6 from 12 up; normal mode gives 3 for 6 cores and 4 from
    // 8 up. Below 4 cores both give 2, so a single-core machine still gets two producers.
    return cores < 4 ? 2 : cores / 2;
}

int64_t producerCount(const RenderOptions& options)
{
    const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf() answers -1 when it cannot tell. Memory then counts as 0, which falls below the
    // small-memory limit and gives two producers unless a count is set.
    const uint64_t memory = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
    return producerCount(options, cores > 0 ? cores : 1, memory);
}

// What the write loop carries from frame to frame; only the thread in run() touches it, so it
// needs no lock. lastComposite and lastInk are the latest appended buffers, kept for a frame that
// reuses them.
struct FramePipeline::LoopState {
    int64_t framesWritten = 0;
    int64_t compositesReused = 0;
    PixelBufferRef lastComposite;
    PixelBufferRef lastInk;
    double sceneSum = 0;
    double compositeSum = 0;
    double encodeSum = 0;
    int64_t measured = 0;
};

FramePipeline::FramePipeline(FramePipelineInputs inputs)
    : m_in(std::move(inputs))
    , m_workers(producerCount(m_in.options))
    , m_exchange(m_workers, kFramesInFlightEach)
{
    if (!m_in.scene || !m_in.writer || !m_in.composers || !m_in.watchdog)
        throw RenderError::setup("frame pipeline needs a scene, a writer, a composer and a watchdog");
    if (m_in.start < 0 || m_in.end < m_in.start || m_in.fps <= 0)
        throw RenderError::setup(
            "empty frame range " + std::to_string(m_in.start) + "..<" + std::to_string(m_in.end));
}

FramePipeline::~FramePipeline()
{
    // run() joins its producers on every way out; this covers a pipeline never run.
    if (m_feed)
        m_feed->cancel();
    m_exchange.cancel();
    m_exchange.releasePermits(2 * m_workers);
    joinProducers();
}

void FramePipeline::startProducers()
{
    for (int64_t k = 0; k < m_workers; ++k)
        m_producers.emplace_back([this, k] {
            nameThisThread("render.frame." + std::to_string(k));
            // Only ever lowered, which needs no privilege; a refusal leaves the thread as it is.
            if (::getpriority(PRIO_PROCESS, id_t(::gettid())) < kProducerNiceness)
                ::setpriority(PRIO_PROCESS, id_t(::gettid()), kProducerNiceness);
            FrameProducer(*this, k).run();
        });
}

void FramePipeline::joinProducers()
{
    for (auto& producer : m_producers)
        if (producer.joinable())
            producer.join();
    m_producers.clear();
}

void FramePipeline::abort(std::exception_ptr error)
{
    m_exchange.fail(error);
    if (m_feed)
        m_feed->cancel();
    m_exchange.releasePermits(2 * m_workers);
}

void FramePipeline::pumpNarration(double seconds)
{
    if (m_in.narration)
        m_in.narration->pump(seconds);
}

PipelineCounts FramePipeline::run()
{
    const int64_t n = m_workers;
    if (m_in.selfie)
        m_feed = std::make_unique<SelfieFeed>(m_in.selfie, m_in.fps, m_in.start, m_in.end);
    m_in.watchdog->setPipelineAbort([this](std::exception_ptr error) { abort(error); });
    // Cleared on every way out, so the watchdog never reaches a pipeline that has ended.
    struct ClearAbort {
        ExportProgressWatchdog* watchdog;
        ~ClearAbort() { watchdog->setPipelineAbort(nullptr); }
    } clearAbort { m_in.watchdog };
    // A cancel wakes the loop wherever it waits for a frame, and the producers on their gates
    // and selfie images.
    std::optional<std::stop_callback<std::function<void()>>> onCancel;
    // If the stop was requested earlier, the callback runs right here, on this thread, before the
    // producers start; m_feed is therefore made first.
    onCancel.emplace(m_in.cancel, std::function<void()>([this, n] {
        m_exchange.cancel();
        if (m_feed)
            m_feed->cancel();
        m_exchange.releasePermits(2 * n);
    }));
    startProducers();
    // The decode horizon lies past the frames the producers can hold in flight: 4 producers with 2
    // frames each would put it at start + 10.
    if (m_feed)
        m_feed->scheduleDecode(m_in.start + kFramesInFlightEach * n + 2);

    LoopState state;
    const int64_t total = m_in.end - m_in.start;
    state.measured = std::min(total, kMeasuredFrames);
    std::exception_ptr loopError;
    bool stopped = false;
    if (m_in.cancel.stop_requested()) {
        m_exchange.cancel();
    } else if (total > 0) {
        for (int64_t i = m_in.start;;) {
            const double waitStart = RenderProfile::enabled() ? RenderProfile::now() : 0;
            auto result = m_exchange.take(i);
            RenderProfile::record("pipeline: writer wait", waitStart);
            if (!result) {
                // A cancel leaves loopError empty, so by itself it ends the run with the counts so
                // far, not with an exception.
                if (m_in.cancel.stop_requested() || m_exchange.isCancelled())
                    break;
                loopError = m_exchange.failure();
                if (!loopError)
                    loopError = std::make_exception_ptr(
                        RenderError::failed("render pipeline stalled at frame " + std::to_string(i)));
                break;
            }
            try {
                writeFrame(i, *result, state);
            } catch (...) {
                loopError = std::current_exception();
                break;
            }
            // The end is tested before the stop requests, so a stopAdding that comes during the
            // last frame does not turn a complete run into a stopped one.
            if (++i == m_in.end)
                break;
            if (m_in.cancel.stop_requested()) {
                m_exchange.cancel();
                break;
            }
            if (m_in.stopAdding.stop_requested()) {
                stopped = true;
                break;
            }
        }
    }

    if (loopError) {
        // The watchdog stays running here: the caller abandons the outputs, which stops it.
        m_exchange.fail(loopError);
        if (m_feed)
            m_feed->cancel();
        m_exchange.releasePermits(2 * n);
    } else {
        m_in.watchdog->stop();
        if (stopped && !m_in.cancel.stop_requested()) {
            // The producers may be ahead of the stop: their frames are not wanted.
            m_exchange.cancel();
            if (m_feed)
                m_feed->cancel();
            m_exchange.releasePermits(2 * n);
            // Asks for narration only up to the end of the written video, 3 seconds for 90 frames
            // at 30 fps, without the extra second used while frames are still coming.
            pumpNarration(double(state.framesWritten) / double(m_in.fps));
        } else if (!m_in.cancel.stop_requested()) {
            pumpNarration(std::numeric_limits<double>::infinity());
        } else {
            m_exchange.cancel();
            if (m_feed)
                m_feed->cancel();
            m_exchange.releasePermits(2 * n);
        }
    }
    // Joined while the cancel callback is still installed, since a producer may need it to wake
    // up. Resetting the callback then waits for a run of it on another thread, so it cannot touch
    // the pipeline afterwards.
    joinProducers();
    onCancel.reset();
    m_counts = { state.framesWritten, state.compositesReused };

    if (m_feed)
        m_feed->cancel();
    // The loop may have got its last frame although a failure was recorded meanwhile; the exchange
    // still holds it, so the run fails here.
    std::exception_ptr error = loopError ? loopError : m_exchange.failure();
    if (error)
        std::rethrow_exception(error);
    return { state.framesWritten, state.compositesReused };
}

void FramePipeline::writeFrame(int64_t i, FrameResult& result, LoopState& state)
{
    const auto& options = m_in.options;
    const int64_t movieFrame = i - m_in.start;
    const double ahead = double(state.framesWritten) / double(m_in.fps) + 1.0;
    const auto whileWaiting = [this, ahead] { pumpNarration(ahead); };
    const bool measuring = bool(options.diagnostic) && movieFrame < kMeasuredFrames;
    const double t0 = measuring ? RenderProfile::now() : 0;

    if (options.writeComposite) {
        PixelBufferRef buffer;
        if (result.composite) {
            if (result.gpu) {
                const double waitStart = RenderProfile::enabled() ? RenderProfile::now() : 0;
                // The blit may still be writing into the buffer, so it must finish before the
                // buffer is appended.
                const auto failed = result.gpu->waitUntilCompleted();
                RenderProfile::record("GPU wait (consumer)", waitStart);
                if (failed)
                    throw RenderError::failed(
                        "stage blit failed at frame " + std::to_string(i) + ": " + *failed);
            }
            buffer = result.composite;
        } else if (result.compositeReuse && state.lastComposite) {
            // Reuse takes the buffer of the frame written just before, so it depends on frames
            // being written in order; the first frame must bring its own.
            buffer = state.lastComposite;
            ++state.compositesReused;
        } else {
            throw RenderError::failed("no composite buffer at frame " + std::to_string(i));
        }
        m_in.writer->append(buffer, false, movieFrame, whileWaiting);
        state.lastComposite = std::move(buffer);
    }
    if (options.writeInkAlpha) {
        // An empty ink always means the ink is unchanged.
        PixelBufferRef buffer = result.ink ? result.ink : state.lastInk;
        if (!buffer)
            throw RenderError::failed("no ink buffer to reuse at frame " + std::to_string(i));
        m_in.writer->append(buffer, true, movieFrame, whileWaiting);
        state.lastInk = std::move(buffer);
    }
    if (i == m_in.end - 1)
        m_in.watchdog->stop(); // the slow finishing of the movie is no stall
    if (state.framesWritten == 0 && options.firstFrameAppended)
        options.firstFrameAppended();
    if (measuring) {
        state.sceneSum += result.sceneSeconds;
        state.compositeSum += result.compositeSeconds;
        state.encodeSum += RenderProfile::now() - t0;
        if (state.framesWritten + 1 == state.measured) {
            const double m = double(state.measured);
            char line[256];
            std::snprintf(line, sizeof line,
                "Local export stages frames=%lld scene_ms=%.2f composite_ms=%.2f encode_ms=%.2f "
                "(mean/frame; encode=append/backpressure)",
                static_cast<long long>(state.measured), state.sceneSum * 1000 / m,
                state.compositeSum * 1000 / m, state.encodeSum * 1000 / m);
            options.diagnostic(line);
        }
    }
    // Signatures of frame i − 1 and later stay; nothing asks for older ones again.
    m_flatMemo.discard(i - 1);
    m_stageMemo.discard(i - 1);
    if (m_feed)
        m_feed->scheduleDecode(i + kFramesInFlightEach * m_workers + 2);
    // Signalled only after the appends, so a producer's permits bound its frames not yet written.
    // With 4 producers, frame 6 returns a permit to gate 2.
    m_exchange.gate(i % m_workers).signal();
    ++state.framesWritten;
    m_in.watchdog->stamp();
    pumpNarration(double(state.framesWritten) / double(m_in.fps) + 1.0);
    // Reports the first frame and then each movie frame divisible by 5: a 10-frame range reports
    // 0.1 and 0.6.
    if (m_in.progress && (state.framesWritten == 1 || movieFrame % 5 == 0))
        m_in.progress(double(state.framesWritten) / double(m_in.end - m_in.start));
}

void abandonOutputs(ExportProgressWatchdog* watchdog, FrameSink* writer, NarrationFeed* narration)
{
    // The watchdog goes first: stop() waits for an abort under way on another thread, so its
    // actions do not run while the outputs are being cancelled. A null argument is skipped.
    if (watchdog)
        watchdog->stop();
    if (writer)
        writer->cancel(nullptr);
    if (narration)
        narration->cancel();
}

} // namespace glyphory
