#pragma once
// What a frame producer needs of the drawing side: one composer per producer, never shared,
// that draws a frame state's composite picture and its ink-only picture straight into pixel
// buffers of the video writer's pools.
//
// The render's own composer builds the frame's layers with the flat renderer and draws them
// with the stage compositor (or the tall composer for 9:16 frames); the frame-index composer
// (FrameIndexComposer.h) stands in for it where only the pipeline is under test. The render's
// composer records its own profile stages ("flat layers", "stage render"); the producer records
// "scene frame".

#include "render/pipeline/FrameResult.h"
#include "render/scene/FrameState.h"
#include "render/scene/LessonSceneProtocol.h"
#include "render/scene/RenderCanvas.h"

#include <functional>
#include <memory>

namespace glyphory {

class FrameComposer {
public:
    virtual ~FrameComposer() = default;

    struct Composite {
        bool drawn = false; // false: nothing was drawn (the render fails at this frame)
        std::shared_ptr<PendingBlit> pending; // drawing still writing into the buffer
    };
    // Draws the composite picture of frame `frame` into `into` (the canvas's even pixel size,
    // content undefined). A buffer whose memory cannot be drawn into throws RenderError::buffer.
    virtual Composite composite(const FrameState& state, int64_t frame, PixelBuffer& into) = 0;
    // Draws the ink-only picture into `into`, already cleared to transparent.
    virtual void drawInk(const FrameState& state, int64_t frame, PixelBuffer& into) = 0;
};

// Everything a producer's composer is made from.
struct ComposerSetup {
    const LessonSceneProtocol* scene = nullptr;
    RenderCanvas canvas;
    int64_t worker = 0; // which producer the composer serves
    bool cacheSourceInk = false; // the lesson has more than 64 strokes
    bool fastPreview = false;
    bool sharpen = false;
};

// Called once per producer, on the producer's own thread (so possibly several at once). May
// throw; the render then fails.
using ComposerFactory = std::function<std::unique_ptr<FrameComposer>(const ComposerSetup&)>;

} // namespace glyphory
