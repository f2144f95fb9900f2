/*
 * Encodes the video track of a movie and hands its packets to the muxer. A frame reaches encode()
 * in one of two forms: already converted by ProducerConversion on another thread, or as plain
 * BGRA, which is converted here. Both go through send(), which stamps the frame, gives it to the
 * encoder and writes the packets that are ready; finish() flushes the rest after the last
 * encode(). ProducerConversion lends its converters from a locked list, so two threads do not use
 * one at the same time.
 */
#include "render/video/VideoTrackEncoder.h"

#include "render/video/MovieMuxer.h"
#include "render/video/RenderProfile.h"
#include "render/video/VideoEncoderSetup.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace glyphory {

namespace {

uint32_t fourCC(const std::string& tag)
{
    // Zero, for a tag that is not four characters long, leaves the choice of tag to the muxer.
    return tag.size() == 4 ? MKTAG(tag[0], tag[1], tag[2], tag[3]) : 0;
}

// Frees the pixel buffer a conversion borrowed once FFmpeg lets go of it.
void releaseBorrowed(void* opaque, uint8_t*)
{
    delete static_cast<PixelBufferRef*>(opaque);
}

} // namespace

VideoTrackEncoder::VideoTrackEncoder(const VideoSettings& settings, MovieMuxer& muxer)
    : m_muxer(muxer)
    , m_video(openVideoEncoderFor(settings, muxer.wantsGlobalHeader()))
    , m_packet(ffmpeg::makePacket())
{
    m_stream = avformat_new_stream(muxer.context(), nullptr);
    if (!m_stream)
        throw ffmpeg::MediaError("Out of memory for the video track.");
    if (const int rc = avcodec_parameters_from_context(m_stream->codecpar, m_video.get()); rc < 0)
        throw ffmpeg::MediaError("Cannot describe the video track: " + ffmpeg::errorText(rc) + ".", rc);
    // Set after the parameters are copied, because that copy overwrites the tag.
    m_stream->codecpar->codec_tag = fourCC(settings.codecTag);
    m_stream->time_base = m_video->time_base;
    m_stream->avg_frame_rate = m_video->framerate;
    m_convert = makeBgraConverter(settings);
}

void VideoTrackEncoder::encode(PixelBufferRef buffer, int64_t frame)
{
    PixelBuffer& source = *buffer;
    // An already converted frame is referenced, not copied: the new reference keeps its planes
    // alive after the pixel buffer is released.
    if (const AVFrame* ready = source.encoderFrame()) {
        ffmpeg::FramePtr out = ffmpeg::makeFrame();
        if (const int rc = av_frame_ref(out.get(), ready); rc < 0)
            throw ffmpeg::MediaError("Out of memory for a video frame.", rc);
        buffer.reset(); // the pixel buffer can go back to its pool now
        send(std::move(out), frame);
        return;
    }

    // The converter reads the pooled buffer in place; the borrowed reference keeps it alive for
    // as long as FFmpeg holds the frame.
    ffmpeg::FramePtr in = ffmpeg::makeFrame();
    in->format = AV_PIX_FMT_BGRA;
    in->width = source.width();
    in->height = source.height();
    in->data[0] = source.data();
    in->linesize[0] = source.bytesPerRow();
    // Ownership of this heap reference passes to FFmpeg's buffer, whose last release calls
    // releaseBorrowed(). If that buffer cannot be made, the callback will not run, so the
    // reference is deleted by hand. The name source stays valid after the move, since the object
    // it refers to is now held here.
    auto* borrowed = new PixelBufferRef(std::move(buffer));
    in->buf[0] = av_buffer_create(
        source.data(), size_t(source.bytesPerRow()) * size_t(source.height()), releaseBorrowed, borrowed, 0);
    if (!in->buf[0]) {
        delete borrowed;
        throw ffmpeg::MediaError("Out of memory for a video frame.");
    }

    ffmpeg::FramePtr out = ffmpeg::makeFrame();
    out->format = m_video->pix_fmt;
    out->width = m_video->width;
    out->height = m_video->height;
    if (const int rc = av_frame_get_buffer(out.get(), 0); rc < 0)
        throw ffmpeg::MediaError("Out of memory for a video frame.", rc);
    const double convertStart = RenderProfile::enabled() ? RenderProfile::now() : 0;
    if (const int rc = sws_scale_frame(m_convert.get(), out.get(), in.get()); rc < 0)
        throw ffmpeg::MediaError("Cannot convert a frame: " + ffmpeg::errorText(rc) + ".", rc);
    RenderProfile::record("writer: colour conversion", convertStart);
    in.reset(); // the pixel buffer can go back to its pool now
    send(std::move(out), frame);
}

void VideoTrackEncoder::finish()
{
    // A null frame tells the encoder that no more input follows. AVERROR_EOF means it was told
    // before, so that answer is not treated as a failure.
    if (const int rc = avcodec_send_frame(m_video.get(), nullptr); rc < 0 && rc != AVERROR_EOF)
        throw ffmpeg::MediaError("Cannot finish the video stream: " + ffmpeg::errorText(rc) + ".", rc);
    receivePackets();
}

void VideoTrackEncoder::send(ffmpeg::FramePtr out, int64_t frame)
{
    out->pts = frame;
    out->color_primaries = m_video->color_primaries;
    out->color_trc = m_video->color_trc;
    out->colorspace = m_video->colorspace;
    out->color_range = m_video->color_range;
    const double encodeStart = RenderProfile::enabled() ? RenderProfile::now() : 0;
    if (const int rc = avcodec_send_frame(m_video.get(), out.get()); rc < 0)
        throw ffmpeg::MediaError("Cannot encode a frame: " + ffmpeg::errorText(rc) + ".", rc);
    // Emptying the encoder after every frame leaves it ready to accept the next one. The recorded
    // encode time therefore includes handing packets to the muxer.
    receivePackets();
    RenderProfile::record("writer: encode", encodeStart);
}

void VideoTrackEncoder::receivePackets()
{
    for (;;) {
        const int rc = avcodec_receive_packet(m_video.get(), m_packet.get());
        // EAGAIN means the encoder wants another frame before it gives more; EOF means it is fully
        // drained after finish().
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            throw ffmpeg::MediaError("Cannot encode a frame: " + ffmpeg::errorText(rc) + ".", rc);
        if (m_packet->duration <= 0)
            m_packet->duration = 1; // one frame, in the encoder's 1/fps time base
        // The encoder's time base goes along because the stream's may differ: a muxer can change
        // it when it writes the header.
        m_muxer.writePacket(m_packet.get(), m_stream, m_video->time_base);
        av_packet_unref(m_packet.get());
    }
}

bool ProducerConversion::prepare(PixelBuffer& buffer)
{
    if (m_settings.hasAlpha || buffer.width() != m_settings.width || buffer.height() != m_settings.height)
        return false;
    ffmpeg::SwsPtr converter;
    {
        // The lock covers the list, not the conversion, so calls run side by side. A converter is
        // made only when none is idle, so the list grows no longer than the largest number of
        // simultaneous calls.
        std::lock_guard lock(m_lock);
        if (!m_idle.empty()) {
            converter = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!converter)
        converter = makeBgraConverter(m_settings, 1); // the producers are the threads
    // Cleared first, so that a throw further down does not leave the previous picture marked as
    // valid.
    buffer.setEncoderFrameValid(false);
    AVFrame* out = buffer.encoderFrameStorage();
    // The encoder may still hold the last conversion of this buffer: then take fresh memory.
    if (!out->buf[0] || !av_buffer_is_writable(out->buf[0])) {
        av_frame_unref(out);
        out->format = av_get_pix_fmt(m_settings.pixelFormat.c_str());
        out->width = m_settings.width;
        out->height = m_settings.height;
        if (const int rc = av_frame_get_buffer(out, 0); rc < 0)
            throw ffmpeg::MediaError("Out of memory for a video frame.", rc);
    }
    const uint8_t* const source[4] = { buffer.data(), nullptr, nullptr, nullptr };
    const int stride[4] = { buffer.bytesPerRow(), 0, 0, 0 };
    const int rows = sws_scale(converter.get(), source, stride, 0, buffer.height(), out->data, out->linesize);
    {
        // Given back before the result is tested, so a failed conversion does not lose the
        // converter.
        std::lock_guard lock(m_lock);
        m_idle.push_back(std::move(converter));
    }
    if (rows <= 0)
        throw ffmpeg::MediaError("Cannot convert a frame.");
    buffer.setEncoderFrameValid(true);
    return true;
}

} // namespace glyphory
