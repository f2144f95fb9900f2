/*
 * Opens a movie, picks its video stream and turns its packets into QImages with times in seconds.
 * The constructor either leaves a ready decoder or throws. After that, next alternates between
 * taking frames from the codec and feeding it packets until a frame or the end comes out, and seek
 * repositions the file and clears what the codec and the feed still hold.
 */
#include "preview/engine/VideoDecoder.h"

#include <cmath>

namespace glyphory::preview {

namespace {
constexpr int kMaxSide = 8192; // a movie larger than this is not a preview proxy
} // namespace

VideoDecoder::VideoDecoder(const std::filesystem::path& file, int threads)
    : m_file(file)
    , m_input(ffmpeg::openInputFile(file))
    , m_frame(ffmpeg::makeFrame())
{
    m_stream = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_stream < 0)
        throw ffmpeg::MediaError("There is no picture in " + file.string() + ".");
    m_hasAudio = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    const AVStream* st = m_input->streams[m_stream];
    m_timeBase = av_q2d(st->time_base);
    const double length = m_input->duration != AV_NOPTS_VALUE ? double(m_input->duration) / AV_TIME_BASE : 0;
    // A length that is missing, not finite, not positive or beyond 1e7 seconds is reported as 0.
    m_duration = std::isfinite(length) && length > 0 && length < 1e7 ? length : 0;
    const AVRational rate = av_guess_frame_rate(m_input.get(), const_cast<AVStream*>(st), nullptr);
    // Without a plausible rate the default of 30 stays.
    if (rate.num > 0 && rate.den > 0 && av_q2d(rate) <= 1000)
        m_frameRate = av_q2d(rate);
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        throw ffmpeg::MediaError("The picture of " + file.string() + " uses an unsupported codec.");
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_codec)
        throw ffmpeg::MediaError("Out of memory for a video decoder.");
    int rc = avcodec_parameters_to_context(m_codec.get(), st->codecpar);
    // A failure to copy the parameters skips the opening and shares its error path. The thread
    // count must be set before avcodec_open2, which sets up the threads.
    if (rc >= 0) {
        m_codec->thread_count = std::max(1, threads);
        m_codec->pkt_timebase = st->time_base;
        rc = avcodec_open2(m_codec.get(), codec, nullptr);
    }
    if (rc < 0)
        throw ffmpeg::MediaError(
            "Cannot decode the picture of " + file.string() + ": " + ffmpeg::errorText(rc) + ".", rc);
    if (m_codec->width <= 0 || m_codec->height <= 0 || m_codec->width > kMaxSide
        || m_codec->height > kMaxSide)
        throw ffmpeg::MediaError("The picture of " + file.string() + " has an unusable size.");
    m_size = QSize(m_codec->width, m_codec->height);
}

void VideoDecoder::seek(double t)
{
    // Converts seconds to stream ticks: with a time base of 1/12800, 2.5 s is tick 32000.
    // Negative, non-finite or huge values go to 0, because casting a double outside the range of
    // int64 is undefined.
    const double ticks = std::isfinite(t) ? t / m_timeBase : 0;
    av_seek_frame(
        m_input.get(), m_stream, ticks > 0 && ticks < 9.0e18 ? std::int64_t(ticks) : 0, AVSEEK_FLAG_BACKWARD);
    // Without the flush, frames buffered from the old position would come out after the seek. It
    // also lets a codec that has reached its end decode again.
    avcodec_flush_buffers(m_codec.get());
    m_feed.reset();
}

std::optional<DecodedFrame> VideoDecoder::next()
{
    for (;;) {
        const int rc = avcodec_receive_frame(m_codec.get(), m_frame.get());
        if (rc == 0) {
            m_feed.frameReceived();
            const std::int64_t ts = m_frame->best_effort_timestamp;
            // A frame without a timestamp is given time 0. The image holds its own pixels, so the
            // codec's frame can be released right after, before the check that may throw.
            DecodedFrame out { ts == AV_NOPTS_VALUE ? 0.0 : double(ts) * m_timeBase, convert(m_frame.get()) };
            av_frame_unref(m_frame.get());
            if (out.image.isNull())
                throw ffmpeg::MediaError("Cannot convert the picture of " + m_file.string() + ".");
            return out;
        }
        if (rc == AVERROR_EOF)
            return std::nullopt;
        if (rc != AVERROR(EAGAIN))
            throw ffmpeg::MediaError(
                "Cannot decode the picture of " + m_file.string() + ": " + ffmpeg::errorText(rc) + ".", rc);
        // The codec answered EAGAIN, meaning it needs more input before it can give a frame.
        const auto fed = m_feed.feed(m_input.get(), m_stream, m_codec.get());
        if (fed.step == ffmpeg::PacketFeed::Step::readFailed)
            throw ffmpeg::MediaError(
                "Cannot read " + m_file.string() + ": " + ffmpeg::errorText(fed.code) + ".", fed.code);
    }
}

QImage VideoDecoder::convert(const AVFrame* frame)
{
    if (frame->width != m_size.width() || frame->height != m_size.height())
        return {}; // a mid-stream size change is not something a proxy does
    // sws_getCachedContext reuses the old context or frees it and makes a new one, so ownership is
    // released to it and the result taken back. Source and target sizes are equal, so only the
    // pixel format changes.
    m_sws.reset(
        sws_getCachedContext(m_sws.release(), frame->width, frame->height, AVPixelFormat(frame->format),
            frame->width, frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_sws)
        return {};
    QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    std::uint8_t* dst[] = { image.bits() };
    // The image's own stride is passed on, as its rows may be padded.
    const int dstStride[] = { int(image.bytesPerLine()) };
    sws_scale(m_sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    return image;
}

} // namespace glyphory::preview
