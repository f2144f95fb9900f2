#pragma once
// What a frame producer hands to the writer for one frame, and the drawing work a compositor
// may leave running into a frame's buffer.

#include "render/video/PixelBufferPool.h"

#include <memory>
#include <optional>
#include <string>

namespace glyphory {

// Drawing still under way into a composite buffer (a compositor that finishes a frame on
// another thread or device hands this out instead of waiting itself). The writer waits for it
// just before appending the buffer, so producers go on composing meanwhile.
class PendingBlit {
public:
    virtual ~PendingBlit() = default;
    // Returns once the drawing has ended: none when it succeeded, else why it failed.
    virtual std::optional<std::string> waitUntilCompleted() = 0;
};

struct FrameResult {
    // The composite picture; empty when the frame reuses the previous composite or no composite
    // movie is written.
    PixelBufferRef composite;
    // The frame looks exactly like the previous one on stage: append the previous composite.
    bool compositeReuse = false;
    // The ink-only picture; empty when the ink is unchanged or no ink movie is written.
    PixelBufferRef ink;
    // Drawing still writing into `composite`.
    std::shared_ptr<PendingBlit> gpu;
    // Seconds spent building the frame's state, and composing it; 0 unless the frame was timed.
    double sceneSeconds = 0;
    double compositeSeconds = 0;
};

} // namespace glyphory
