/*
 * Composes every n-th frame of the range on one thread and skips pictures that would equal those
 * of the frame before. For each frame run() waits at a gate, then composeFrame() builds the state,
 * asks reuseOf() what may be repeated, draws the rest and delivers the result. The producers share
 * the exchange, the selfie feed and two signature memos, through which one learns what its
 * neighbour's frame looked like. A producer that gives up a frame it was let in for hands a permit
 * on.
 */
#include "render/pipeline/FrameProducer.h"

#include "render/pipeline/FramePipeline.h"
#include "render/scene/LessonScene.h"
#include "render/video/RenderError.h"
#include "render/video/RenderProfile.h"

namespace glyphory {

namespace {
// Frames that carry stage timings for the diagnostic line.
constexpr int64_t kTimedFrames = 50;
} // namespace

FrameProducer::FrameProducer(FramePipeline& pipeline, int64_t worker)
    : m_pipeline(pipeline)
    , m_worker(worker)
{ }

bool FrameProducer::stopping() const
{
    // The exchange is cancelled alone when the writing loop stopped early.
    return m_pipeline.m_in.cancel.stop_requested() || m_pipeline.m_exchange.failure()
        || m_pipeline.m_exchange.isCancelled();
}

// Steps by n, so f % n never changes and each producer keeps to one gate: with start 100 and n 3,
// producer 1 takes 101, 104, 107 at gate 2, while producers 0 and 2 use gates 1 and 0.
void FrameProducer::run()
{
    const auto& in = m_pipeline.m_in;
    auto& exchange = m_pipeline.m_exchange;
    const int64_t n = m_pipeline.m_workers;
    int64_t f = in.start + m_worker;
    if (f >= in.end || stopping())
        return;
    try {
        ComposerSetup setup;
        setup.scene = in.scene;
        setup.canvas = in.scene->canvas();
        setup.worker = m_worker;
        // The two lists are counted together: 40 and 25 entries turn it on, 40 and 24 do not.
        if (const auto* scene = dynamic_cast<const LessonScene*>(in.scene))
            setup.cacheSourceInk = scene->data().photoAll.size() + scene->data().noteAll.size() > 64;
        setup.fastPreview = in.options.fastPreview;
        setup.sharpen = in.options.sharpen;
        m_composer = in.composers(setup);
        if (!m_composer)
            throw RenderError::setup("no frame composer for producer " + std::to_string(m_worker));

        const auto waitForTurn = [&] {
            const double waitStart = RenderProfile::enabled() ? RenderProfile::now() : 0;
            // This wait is given no stop token: a producer asleep here needs a released permit to
            // wake, and learns of the stop at the top of composeFrame().
            exchange.gate(f % n).acquire();
            RenderProfile::record("pipeline: producer wait", waitStart);
        };
        waitForTurn();
        for (;;) {
            const double cpuStart = RenderProfile::enabled() ? RenderProfile::threadCpu() : 0;
            if (!composeFrame(f))
                return;
            if (RenderProfile::enabled())
                RenderProfile::add("producer cpu", RenderProfile::threadCpu() - cpuStart);
            f += n;
            if (f >= in.end || stopping())
                return;
            waitForTurn();
        }
    } catch (...) {
        // An exception leaving the thread's function would end the process, so it becomes the
        // exchange's failure, which stopping() shows to the other producers.
        exchange.fail(std::current_exception());
    }
}

// f is an absolute index, not an offset from in.start: with startT 2 and 30 fps, frame 45 is at
// 3.5 s.
FrameState FrameProducer::stateAt(int64_t f)
{
    const auto& in = m_pipeline.m_in;
    const double t = in.scene->startT() + double(f) / double(in.fps);
    if (const auto* scene = dynamic_cast<const LessonScene*>(in.scene))
        return scene->frameState(t, &m_videoFrames);
    return in.scene->frame(t);
}

bool FrameProducer::composeFrame(int64_t f)
{
    const auto& in = m_pipeline.m_in;
    auto& exchange = m_pipeline.m_exchange;
    if (stopping()) {
        exchange.releasePermits(1); // so no other producer stays asleep on a gate
        return false;
    }
    const bool timed = bool(in.options.diagnostic) && f - in.start < kTimedFrames;
    const double t0 = timed ? RenderProfile::now() : 0;
    const double sceneStart = RenderProfile::enabled() ? RenderProfile::now() : 0;

    FrameState state = stateAt(f);
    RenderProfile::record("scene frame", sceneStart);
    if (m_pipeline.m_feed) {
        state.selfie = m_pipeline.m_feed->selfie(f);
        // Asked again so that a stop during the fetch ends the frame before any drawing.
        if (stopping()) {
            exchange.releasePermits(1);
            return false;
        }
    }
    FrameResult result;
    double t1 = 0;
    if (timed) {
        t1 = RenderProfile::now();
        result.sceneSeconds = t1 - t0;
    }

    // Must come after the selfie is set, as the stage signature includes it.
    const Reuse reuse = reuseOf(f, state);
    const RenderCanvas canvas = in.scene->canvas();

    if (in.options.writeComposite && !reuse.composite) {
        PixelBufferRef buffer = in.writer->pixelBuffer(false);
        const auto drawn = m_composer->composite(state, f, *buffer);
        if (!drawn.drawn)
            throw RenderError::failed("stage compositor failed at frame " + std::to_string(f));
        // A buffer still being drawn into cannot be converted yet, so it goes to the writer
        // unprepared, with the pending work in result.gpu.
        if (!drawn.pending) {
            const double convertStart = RenderProfile::enabled() ? RenderProfile::now() : 0;
            in.writer->prepare(*buffer, false);
            RenderProfile::record("producer: colour conversion", convertStart);
        }
        result.gpu = drawn.pending;
        result.composite = std::move(buffer);
    }
    result.compositeReuse = reuse.composite;

    if (in.options.writeInkAlpha && !reuse.ink) {
        PixelBufferRef buffer = in.writer->pixelBuffer(true);
        // Cleared first, so that a frame with an empty canvas still delivers a blank ink picture.
        buffer->clear();
        if (canvas.width > 0 && canvas.height > 0)
            m_composer->drawInk(state, f, *buffer);
        result.ink = std::move(buffer);
    }
    if (timed)
        result.compositeSeconds = RenderProfile::now() - t1;

    exchange.deliver(std::move(result), f);
    return true;
}

FrameProducer::Reuse FrameProducer::reuseOf(int64_t f, const FrameState& state)
{
    const auto& in = m_pipeline.m_in;
    auto& flatMemo = m_pipeline.m_flatMemo;
    auto& stageMemo = m_pipeline.m_stageMemo;
    const bool composite = in.options.writeComposite;

    std::optional<FrameSignature> flat;
    // Two optionals are nested here: the outer one is empty when nothing was stored, the inner one
    // when the frame has no signature and has to be drawn.
    if (auto stored = flatMemo.lookup(f)) {
        flat = std::move(*stored);
    } else {
        flat = FrameSignature::of(state);
        flatMemo.store(f, flat);
    }
    std::optional<StageSignature> stage;
    if (composite) {
        if (auto stored = stageMemo.lookup(f)) {
            stage = std::move(*stored);
        } else {
            stage = StageSignature::of(state, in.fps);
            stageMemo.store(f, stage);
        }
    }
    // Comes after the stores above, because the next frame's producer looks these signatures up.
    if (f <= in.start)
        return {}; // the first frame of the range is always drawn

    // The previous frame's state is the expensive part: computed at most once, and only when
    // its producer has not stored its signatures yet.
    std::optional<FrameState> previous;
    const auto previousState = [&]() -> const FrameState& {
        if (!previous)
            previous = stateAt(f - 1);
        return *previous;
    };
    std::optional<FrameSignature> previousFlat;
    if (auto stored = flatMemo.lookup(f - 1)) {
        previousFlat = std::move(*stored);
    } else {
        previousFlat = FrameSignature::of(previousState());
        flatMemo.store(f - 1, previousFlat);
    }
    std::optional<StageSignature> previousStage;
    if (composite) {
        const bool feed = m_pipeline.m_feed != nullptr;
        // previousStage stays empty in this case, which rules out composite reuse below.
        if (feed && f % 2 == 0) {
            // An even frame shows a newly read selfie picture: always drawn.
        } else if (auto stored = stageMemo.lookup(f - 1)) {
            previousStage = std::move(*stored);
        } else {
            FrameState before = previousState();
            // The feed hands an odd frame the very picture of the even frame before it.
            if (feed)
                before.selfie = state.selfie;
            previousStage = StageSignature::of(before, in.fps);
            stageMemo.store(f - 1, previousStage);
        }
    }
    Reuse reuse;
    // A missing signature never counts as equal: if frame 10 holds a half-drawn stroke, both 10
    // and 11 draw their ink.
    reuse.ink = flat && previousFlat && *flat == *previousFlat;
    reuse.composite = composite && stage && previousStage && *stage == *previousStage;
    return reuse;
}

} // namespace glyphory
