/*
 * Runs a render's composite and ink passes, either of which may be absent, as a single writer.
 * Callers take a buffer with pixelBuffer(), may convert it ahead with prepare(), and hand it to
 * append(); finish() closes the inputs and then completes each pass in turn. A cancellation error
 * kept under the state lock ties the calls together: append(), checkWriters() and finish() test it
 * first, and a failure met in append() or finish() gives way to it, so the caller learns the cause
 * rather than its consequence.
 */
#include "render/video/VideoWriter.h"

#include "core/support/Uuid.h"
#include "render/video/RenderError.h"

#include <filesystem>

namespace glyphory {

namespace fs = std::filesystem;

VideoWriter::VideoWriter(WriterCanvas canvas, std::unique_ptr<WriterHalf> composite,
    std::unique_ptr<WriterHalf> ink, Diagnostic diagnostic)
    : m_canvas(canvas)
    , m_composite(std::move(composite))
    , m_ink(std::move(ink))
    , m_diagnostic(std::move(diagnostic))
{ }

VideoSettings VideoWriter::hevcSettings(int width, int height, int fps, double scale)
{
    return videoSettings(WriterKind::hevc, { width, height, fps, scale });
}

// Answers by starting a real HEVC pass on a temporary file; any std::exception on the way, such as
// one for a missing temporary directory, counts as no.
bool VideoWriter::supportsHEVC(int width, int height, int fps, double scale)
{
    fs::path probe;
    bool started = false;
    try {
        probe = fs::temp_directory_path() / ("glyphory-hevc-probe-" + Uuid::random().toString() + ".mp4");
        auto half = WriterHalf::make(probe, { width, height, fps, scale }, WriterKind::hevc, false);
        half->start();
        started = true;
        half->cancelWriting(); // no frame is written; the work file goes with the pass
    } catch (const std::exception&) {
        started = false;
    }
    // Empty when the path could not even be made; otherwise the file is removed on both outcomes,
    // and a failure to remove it does not change the answer.
    if (!probe.empty()) {
        std::error_code ignored;
        fs::remove(probe, ignored);
    }
    return started;
}

WriterHalf& VideoWriter::pass(bool ink)
{
    WriterHalf* half = ink ? m_ink.get() : m_composite.get();
    if (!half)
        throw RenderError::setup(ink ? "ink pass not configured" : "composite pass not configured");
    return *half;
}

PixelBufferRef VideoWriter::pixelBuffer(bool ink)
{
    auto pool = pass(ink).pool();
    if (!pool)
        throw RenderError::buffer(
            std::string("no pixel buffer pool for the ") + (ink ? "ink" : "composite") + " pass");
    try {
        return pool->take();
    } catch (const std::bad_alloc&) {
        throw RenderError::buffer("no pixel buffer from pool");
    }
}

void VideoWriter::prepare(PixelBuffer& buffer, bool ink)
{
    // Only composite buffers are converted ahead; ink carries alpha and is converted when it is
    // appended.
    if (!ink)
        pass(false).prepare(buffer);
}

std::exception_ptr VideoWriter::cancellationError() const
{
    std::lock_guard lock(m_stateLock);
    return m_cancellationError;
}

// Does not return: throws the stored cancellation if there is one, otherwise the given error.
void VideoWriter::rethrowPreferringCancellation(std::exception_ptr error) const
{
    if (auto cancelled = cancellationError())
        std::rethrow_exception(cancelled);
    std::rethrow_exception(error);
}

void VideoWriter::append(
    PixelBufferRef buffer, bool ink, int64_t frame, const std::function<void()>& whileWaiting)
{
    if (auto cancelled = cancellationError())
        std::rethrow_exception(cancelled);
    WriterHalf& half = pass(ink);
    if (!m_loggedFirstBuffer && buffer) {
        m_loggedFirstBuffer = true;
        if (m_diagnostic)
            m_diagnostic("Writer first buffer: " + std::to_string(buffer->width()) + "x"
                + std::to_string(buffer->height()) + " format=" + std::to_string(PixelBuffer::kPixelFormat)
                + " rowBytes=" + std::to_string(buffer->bytesPerRow()) + " IOSurface=false");
    }
    try {
        // If the wait fails after a cancellation, the caller gets the reason for the cancellation,
        // not the failed wait.
        half.waitUntilReady(whileWaiting);
    } catch (...) {
        rethrowPreferringCancellation(std::current_exception());
    }
    if (!half.append(std::move(buffer), frame)) {
        if (m_diagnostic)
            m_diagnostic("Writer rejected frame " + std::to_string(frame) + ": "
                + half.errorDescription().value_or("nil"));
        rethrowPreferringCancellation(std::make_exception_ptr(
            RenderError::failed("video append rejected at frame " + std::to_string(frame))));
    }
}

void VideoWriter::cancel(std::exception_ptr error)
{
    {
        std::lock_guard lock(m_stateLock);
        // The first error wins, and it is stored before the passes are stopped, so an append()
        // that fails because of the stop already finds it. A null error stops the passes without
        // recording a reason.
        if (error && !m_cancellationError)
            m_cancellationError = error;
    }
    for (WriterHalf* half : { m_composite.get(), m_ink.get() })
        if (half && half->status() == WriterHalf::Status::writing)
            half->cancelWriting();
}

void VideoWriter::finishVideoInputs()
{
    // finish() calls this too, so inputs that were closed earlier are not marked a second time.
    if (m_videoFinished)
        return;
    m_videoFinished = true;
    for (WriterHalf* half : { m_composite.get(), m_ink.get() })
        if (half && half->status() == WriterHalf::Status::writing)
            half->markVideoFinished();
}

void VideoWriter::checkWriters()
{
    if (auto cancelled = cancellationError())
        std::rethrow_exception(cancelled);
    const auto check = [](WriterHalf* half, const char* fallback) {
        if (!half)
            return;
        const auto status = half->status();
        if (status == WriterHalf::Status::failed || status == WriterHalf::Status::cancelled)
            throw RenderError::failed(half->errorDescription().value_or(fallback));
    };
    check(m_composite.get(), "composite writer stopped while draining audio");
    check(m_ink.get(), "ink writer stopped while draining audio");
}

void VideoWriter::finish()
{
    if (auto cancelled = cancellationError())
        std::rethrow_exception(cancelled);
    finishVideoInputs();
    bool compositeReplaced = false;
    for (WriterHalf* half : { m_composite.get(), m_ink.get() }) {
        if (!half)
            continue;
        try {
            half->finishWriting();
            // True while the ink pass is being finished, but only if a composite came before it;
            // in an ink-only render this is still false, and an ink error is passed on unchanged.
            compositeReplaced = half == m_composite.get();
        } catch (const RenderError& e) {
            if (!compositeReplaced || cancellationError())
                rethrowPreferringCancellation(std::current_exception());
            // The new composite is already in place; say that the ink movie beside it was not
            // replaced, so nobody takes the older ink movie for this render's.
            throw RenderError::failed(
                e.message() + " (the new lesson movie was saved; the ink movie was not replaced)");
        } catch (...) {
            rethrowPreferringCancellation(std::current_exception());
        }
    }
}

} // namespace glyphory
