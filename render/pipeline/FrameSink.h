#pragma once
// What the frame pipeline needs of the movie writer and of the narration reader.
//
// FrameSink: buffers for the producers (any thread) and in-order appends (the writer thread).
// VideoWriterSink puts the render's VideoWriter behind it; a benchmark or test may put a
// writer of its own there. NarrationFeed: the narration reader, pumped from the writer thread.

#include "render/video/PixelBufferPool.h"

#include <cstdint>
#include <exception>
#include <functional>

namespace glyphory {

class VideoWriter;

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // A buffer of the composite (ink false) or ink pass. Any thread. Throws RenderError.
    virtual PixelBufferRef pixelBuffer(bool ink) = 0;
    // Readies a drawn buffer for its pass on the producer's own thread (the colour conversion),
    // so the writer's thread only appends. Any thread; nothing to do by default.
    virtual void prepare(PixelBuffer& /*buffer*/, bool /*ink*/) { }
    // Appends frame `frame` (0 = the first written) to a pass, calling `whileWaiting` while the
    // encoder has no room. Writer thread. Throws RenderError or the recorded cancellation.
    virtual void append(
        PixelBufferRef buffer, bool ink, int64_t frame, const std::function<void()>& whileWaiting)
        = 0;
    // Stops every pass at once and removes its partial file; the first non-null error is kept
    // and reported by later calls. Any thread; never waits.
    virtual void cancel(std::exception_ptr error) = 0;
};

class VideoWriterSink final : public FrameSink {
public:
    explicit VideoWriterSink(VideoWriter& writer)
        : m_writer(writer)
    { }
    PixelBufferRef pixelBuffer(bool ink) override;
    void prepare(PixelBuffer& buffer, bool ink) override;
    void append(
        PixelBufferRef buffer, bool ink, int64_t frame, const std::function<void()>& whileWaiting) override;
    void cancel(std::exception_ptr error) override;

private:
    VideoWriter& m_writer;
};

class NarrationFeed {
public:
    virtual ~NarrationFeed() = default;
    // Moves narration up to `seconds` of the written movie into the writer (infinity: all of
    // it), on the reader's own queue; returns when done.
    virtual void pump(double seconds) = 0;
    // Stops reading; any thread.
    virtual void cancel() = 0;
};

} // namespace glyphory
