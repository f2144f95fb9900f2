#pragma once
// The movie writer of one render: the composite pass ("lesson.mp4": H.264 or HEVC, optional
// AAC narration) and the optional ink pass ("ink.mov": ProRes 4444 with alpha).
//
// Frame producers take buffers with pixelBuffer() from any thread and draw into them; the
// render's writer task appends them in frame order with append(), which waits (2 ms polls,
// pumping the caller's callback) while the encoder is busy. cancel() may come from any thread
// at any time; the first error it is given wins over every later failure, so a cancelled or
// stalled render reports why it stopped rather than the writer's follow-on failure.
//
// Files: each pass writes beside its destination and renames into place when finish()
// succeeds; after a failure or cancel no partial movie is left at a destination, and the movie
// that was there before is left as it was. When the ink pass fails after the composite took its
// place, the error says so (the new lesson movie beside the older ink movie).

#include "render/video/PixelBufferPool.h"
#include "render/video/VideoSettings.h"
#include "render/video/WriterHalf.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace glyphory {

class VideoWriter {
public:
    using Diagnostic = std::function<void(const std::string&)>;

    // Either pass may be absent. Passes are started by the caller (composite first).
    VideoWriter(WriterCanvas canvas, std::unique_ptr<WriterHalf> composite, std::unique_ptr<WriterHalf> ink,
        Diagnostic diagnostic = {});

    static VideoSettings hevcSettings(int width, int height, int fps, double scale);
    // True when an HEVC encoder starts for this canvas. Writes and removes a probe file in the
    // temporary folder; never throws.
    static bool supportsHEVC(int width, int height, int fps, double scale);

    // Throws RenderError::setup "ink pass not configured" / "composite pass not configured".
    WriterHalf& pass(bool ink);
    // A buffer from the pass's pool. Throws RenderError::setup (no such pass) or
    // RenderError::buffer (pass not started, or no memory). Any thread.
    PixelBufferRef pixelBuffer(bool ink);
    // Converts a drawn composite buffer for the encoder on the calling thread (any thread);
    // append() then only queues it. The ink pass converts on append.
    void prepare(PixelBuffer& buffer, bool ink);
    // Appends a drawn buffer as `frame` (0 = first written frame). Throws the recorded
    // cancellation error, or RenderError.
    void append(
        PixelBufferRef buffer, bool ink, int64_t frame, const std::function<void()>& whileWaiting = {});

    // Records the first non-null error and stops every writing pass. Any thread; never waits.
    void cancel(std::exception_ptr error = nullptr);
    // Marks the video inputs finished (first call only).
    void finishVideoInputs();
    // Throws the recorded cancellation error, or RenderError::failed when a pass stopped.
    void checkWriters();
    // Finishes the composite pass, then the ink pass. Throws the recorded cancellation error
    // or RenderError::failed; a pass after a failed one is left unfinished (and its work file
    // removed); previous movies at the destinations stay until replaced.
    void finish();

    const WriterCanvas& canvas() const { return m_canvas; }
    WriterHalf* composite() { return m_composite.get(); }
    WriterHalf* ink() { return m_ink.get(); }

private:
    std::exception_ptr cancellationError() const;
    [[noreturn]] void rethrowPreferringCancellation(std::exception_ptr error) const;

    const WriterCanvas m_canvas;
    const std::unique_ptr<WriterHalf> m_composite;
    const std::unique_ptr<WriterHalf> m_ink;
    const Diagnostic m_diagnostic;

    mutable std::mutex m_stateLock; // guards m_cancellationError
    std::exception_ptr m_cancellationError;

    bool m_videoFinished = false; // writer task only
    bool m_loggedFirstBuffer = false; // writer task only
};

} // namespace glyphory
