#pragma once
// The frame pipeline of one render: n frame producers compose frames in parallel and one
// in-order writing loop appends them to the movie, with back-pressure, frame reuse, the
// selfie feed, narration pumping, progress and the stall watchdog.
//
// run() is the writing loop and runs on the calling thread; it starts the producers on
// threads of their own (at most 8) and returns only once every one of them has ended. It
// returns the frames written and composites reused, or throws the render's first failure.
// A cancel (through the inputs' token) stops the producers before their next frame and ends
// the loop without an error: the counts reached are returned and the movie is left to the
// caller (FramePipelineJob abandons it).
// A stop (`stopAdding` set) is softer: the loop ends after the frame it is writing as if the
// range ended there, the narration is pumped only to that point, and the run completes with
// the frames written, leaving the movie to be finished (a pause of a segmented export).
//
// Memory is bounded whatever the lesson's length: each producer has at most
// kFramesInFlightEach frames in flight between it and the writer, the selfie feed decodes at
// most that many rounds of n frames plus 2 ahead, and the signature memos forget every frame
// before the one last written.

#include "render/pipeline/ExportProgressWatchdog.h"
#include "render/pipeline/FrameComposer.h"
#include "render/pipeline/FrameExchange.h"
#include "render/pipeline/FrameSignature.h"
#include "render/pipeline/FrameSink.h"
#include "render/pipeline/SelfieFeed.h"
#include "render/scene/LessonSceneProtocol.h"
#include "render/scene/RenderOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

namespace glyphory {

struct FramePipelineInputs {
    const LessonSceneProtocol* scene = nullptr; // required
    FrameSink* writer = nullptr; // required; started passes as the options ask
    ComposerFactory composers; // required: one composer per producer
    std::shared_ptr<SelfieFrames> selfie; // none: the render shows no selfie video
    RenderOptions options; // workerCount, fast, fastPreview, sharpen, writeComposite,
                           // writeInkAlpha, diagnostic, firstFrameAppended
    int64_t start = 0; // first frame index
    int64_t end = 0; // one past the last; end ≥ start
    NarrationFeed* narration = nullptr; // present when the composite movie gets narration
    int64_t fps = 30;
    ExportProgressWatchdog* watchdog = nullptr; // required, already running
    std::function<void(double)> progress; // fraction of the range written; writer thread
    std::stop_token cancel;
    // Read after each written frame; never before the first, so a stopped run has a frame.
    std::stop_token stopAdding;
};

// Frames each producer may have composed and not yet written. Two, so that a producer whose
// frame waits for a slower neighbour's earlier one composes its next frame meanwhile instead of
// idling until the writer reaches it.
inline constexpr int64_t kFramesInFlightEach = 2;

// The producers' niceness (never raised back if it is higher already): that of the HEVC
// encoder's own worker threads, which lower themselves to 10. Producers above them would take
// the cores from the encoder, the render's one serial stage, and then wait for it with their
// frames composed.
inline constexpr int kProducerNiceness = 10;

struct PipelineCounts {
    int64_t framesWritten = 0;
    int64_t compositesReused = 0;
    bool operator==(const PipelineCounts&) const = default;
};

// The producer count: a set workerCount clamped to 1…8, else chosen from the core count and
// the physical memory (2 under 6 GiB; fast: 6 from 12 cores; else 4 from 8 cores; otherwise
// half the cores, at least 2).
int64_t producerCount(const RenderOptions& options, int64_t cores, uint64_t memoryBytes);
// The same for this machine.
int64_t producerCount(const RenderOptions& options);

class FramePipeline {
public:
    explicit FramePipeline(FramePipelineInputs inputs);
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Once. Throws the first failure of the render.
    PipelineCounts run();

    int64_t workerCount() const { return m_workers; }
    // What the writing loop appended; after run() also when it threw.
    PipelineCounts counts() const { return m_counts; }

private:
    friend class FrameProducer;
    struct LoopState;

    void startProducers();
    void joinProducers();
    void writeFrame(int64_t i, FrameResult& result, LoopState& state);
    // The watchdog's way in: fails the exchange and wakes every producer and waiter.
    void abort(std::exception_ptr error);
    void pumpNarration(double seconds);

    const FramePipelineInputs m_in;
    const int64_t m_workers;
    FrameExchange m_exchange;
    SignatureMemo<FrameSignature> m_flatMemo;
    SignatureMemo<StageSignature> m_stageMemo;
    std::unique_ptr<SelfieFeed> m_feed;
    std::vector<std::thread> m_producers;
    PipelineCounts m_counts; // writer thread
};

// Clean-up of a render given up: stops the watchdog and cancels the writer and the narration
// reader, which removes their partial files.
void abandonOutputs(ExportProgressWatchdog* watchdog, FrameSink* writer, NarrationFeed* narration);

} // namespace glyphory
