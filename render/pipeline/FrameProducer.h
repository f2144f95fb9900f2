#pragma once
// One frame producer of a render: for frames start + k, start + k + n, … it waits for its gate,
// computes the frame's state, fetches the selfie image, decides from the frame signatures
// whether the composite and the ink picture must be drawn at all, draws what is needed into
// buffers of the writer's pools and delivers the result to the exchange.
//
// Runs on its own thread; never throws: a failure goes to the exchange and ends the producer.
// It owns its composer and its video frame reader, so producers never share drawing caches.

#include "render/media/VideoFrameSource.h"
#include "render/pipeline/FrameComposer.h"
#include "render/pipeline/FrameResult.h"
#include "render/scene/FrameState.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace glyphory {

class FramePipeline;

class FrameProducer {
public:
    FrameProducer(FramePipeline& pipeline, int64_t worker);
    void run();

private:
    bool stopping() const;
    // False when the producer must stop instead of composing frame f.
    bool composeFrame(int64_t f);
    FrameState stateAt(int64_t f);
    struct Reuse {
        bool ink = false;
        bool composite = false;
    };
    Reuse reuseOf(int64_t f, const FrameState& state);

    FramePipeline& m_pipeline;
    const int64_t m_worker;
    std::unique_ptr<FrameComposer> m_composer;
    media::VideoFrameWorker m_videoFrames;
};

} // namespace glyphory
