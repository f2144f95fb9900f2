/*
 * Passes each sink call on to the VideoWriter it holds by reference, which must outlive the sink;
 * append moves the buffer along, so the sink keeps no reference to it.
 */
#include "render/pipeline/FrameSink.h"

#include "render/video/VideoWriter.h"

namespace glyphory {

PixelBufferRef VideoWriterSink::pixelBuffer(bool ink)
{
    return m_writer.pixelBuffer(ink);
}

void VideoWriterSink::prepare(PixelBuffer& buffer, bool ink)
{
    m_writer.prepare(buffer, ink);
}

void VideoWriterSink::append(
    PixelBufferRef buffer, bool ink, int64_t frame, const std::function<void()>& whileWaiting)
{
    m_writer.append(std::move(buffer), ink, frame, whileWaiting);
}

void VideoWriterSink::cancel(std::exception_ptr error)
{
    m_writer.cancel(error);
}

} // namespace glyphory
