/*
 * Turns a requested media time into a picture: frame() clamps the time, restarts the reader after
 * a step back or a far jump, decodes forward to the frame showing then, and converts and turns it
 * upright. open() only probes the movie for rate, length, rotation and output size, then closes
 * it; the first frame() call reopens it through restart(), because m_needsRestart starts out true.
 * The reader holds two decoded frames, the current one and one read ahead, since a frame's end is
 * known only from the start of the next. VideoFrameWorker keeps one reader, or one remembered
 * failure, for each source ID.
 */
#include "render/media/VideoFrameSource.h"

#include "core/lesson/SafePath.h"

#include <QLoggingCategory>
#include <QTransform>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcVideoFrames, "app.glyphory.studio.media.video")

namespace glyphory::media {

namespace {

// One microsecond of slack, so that rounding in the conversion from ticks to seconds cannot make a
// frame that starts exactly at the requested time look later than it.
constexpr double kEpsilon = 0.000001;

double seconds(std::int64_t ts, AVRational base)
{
    return double(ts) * av_q2d(base);
}

int quarterTurns(const AVStream* st)
{
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    if (!matrix)
        return 0;
    // FFmpeg gives the counter-clockwise angle the matrix applies; we turn clockwise by its negation.
    const double angle = -av_display_rotation_get(matrix);
    // A matrix that cannot be inverted has no angle and gives NaN, which must not reach the
    // integer cast below.
    if (!std::isfinite(angle))
        return 0;
    const auto q = static_cast<std::int64_t>(std::round(angle / 90));
    // The mask also wraps negative turns: an angle of -90 gives q = -1, and -1 & 3 is 3, so the
    // result is 270 clockwise.
    return int(q & 3) * 90;
}

} // namespace

std::unique_ptr<VideoFrameSource> VideoFrameSource::open(const std::filesystem::path& file, int maxPixel)
{
    std::unique_ptr<VideoFrameSource> src(new VideoFrameSource());
    src->m_file = file;
    try {
        src->m_input = ffmpeg::openInputFile(file);
    } catch (const ffmpeg::MediaError& e) {
        qCDebug(lcVideoFrames) << e.what();
        return nullptr;
    }
    const int index = av_find_best_stream(src->m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return nullptr;
    src->m_stream = index;
    const AVStream* st = src->m_input->streams[index];
    // The average rate is preferred; the stream's base rate stands in when the average is unset or
    // zero.
    const AVRational rate
        = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const double fps = rate.den > 0 ? av_q2d(rate) : 0;
    src->m_frameRate = fps > 0 && std::isfinite(fps) ? fps : 30;
    src->m_streamStart = st->start_time != AV_NOPTS_VALUE ? seconds(st->start_time, st->time_base) : 0;
    double duration = st->duration != AV_NOPTS_VALUE ? seconds(st->duration, st->time_base) : 0;
    // Falls back to the container's length, which counts in AV_TIME_BASE units rather than the
    // stream's time base. The negated comparison also catches NaN.
    if (!(duration > 0) && src->m_input->duration != AV_NOPTS_VALUE)
        duration = double(src->m_input->duration) / AV_TIME_BASE;
    src->m_duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    src->m_degrees = quarterTurns(st);

    const double w = std::abs(st->codecpar->width);
    const double h = std::abs(st->codecpar->height);
    // The factor is capped at 1, so small movies are never enlarged: 3840 × 2160 with maxPixel
    // 1920 gives 0.5 and 1920 × 1080. The inner max avoids a division by zero when the stream
    // names no size, and a later quarter turn does not change the long side.
    const double s = std::min(1.0, std::max(1, maxPixel) / std::max(1.0, std::max(w, h)));
    src->m_decodeSize = QSize(std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s))));
    // The file is opened again by the first frame request, as any restart would.
    src->m_input.reset();
    return src;
}

VideoFrameSource::~VideoFrameSource() = default;

// Needs an open m_input. m_codec is set only after every step has succeeded, so a failure leaves
// it null and the next restart() tries again.
bool VideoFrameSource::openDecoder()
{
    const AVStream* st = m_input->streams[m_stream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return false;
    ffmpeg::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), st->codecpar) < 0)
        return false;
    // One decoding thread: every rendering thread runs its own reader, so the cores are busy already.
    ctx->thread_count = 1;
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return false;
    m_codec = std::move(ctx);
    return true;
}

// Drops all decoded state, opens whichever of input and decoder is missing, seeks to just before t
// and reads the first frame into m_next. Fails when not even one frame can be decoded there. The
// counter goes up on failed attempts too.
bool VideoFrameSource::restart(double t)
{
    ++m_restarts;
    m_sample.reset();
    m_next.reset();
    m_image.reset();
    m_feed.reset();
    m_lastPts = -1;
    try {
        if (!m_input) {
            m_input = ffmpeg::openInputFile(m_file);
            if (m_stream >= int(m_input->nb_streams)
                || m_input->streams[m_stream]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
                m_input.reset(); // the file changed under us
                return false;
            }
        }
        if (!m_codec && !openDecoder())
            return false;
    } catch (const Error& e) {
        qCDebug(lcVideoFrames) << e.what();
        return false;
    }
    // Start one frame early, so the frame already on screen at t is the first one read.
    const AVStream* st = m_input->streams[m_stream];
    // At 25 fps a request for 2 s seeks to 1.96 s after the stream's start. Seeking works on the
    // stream's own timeline, hence the added m_streamStart.
    const double from = m_streamStart + std::max(0.0, t - 1 / m_frameRate);
    const double ticks = from / av_q2d(st->time_base);
    // Casting a double outside the 64-bit range is undefined, so huge values are replaced by the
    // largest timestamp.
    const auto ts = ticks < 9.0e18 ? static_cast<std::int64_t>(ticks) : INT64_MAX;
    // The backward flag lands on a keyframe at or before ts, where decoding can begin; frame()
    // then skips the frames between it and t.
    if (av_seek_frame(m_input.get(), m_stream, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        // Unseekable: read again from the beginning; the advance skips what lies before t.
        try {
            m_input = ffmpeg::openInputFile(m_file);
        } catch (const Error& e) {
            qCDebug(lcVideoFrames) << e.what();
            return false;
        }
    }
    // Discards frames still buffered from the old position and lets a decoder that was drained at
    // the end accept packets again. It must come before the first decodeNext().
    avcodec_flush_buffers(m_codec.get());
    m_next = decodeNext();
    return m_next.has_value();
}

std::optional<std::pair<double, ffmpeg::FramePtr>> VideoFrameSource::decodeNext()
{
    if (!m_codec)
        return std::nullopt;
    auto frame = ffmpeg::makeFrame();
    while (true) {
        const int rc = avcodec_receive_frame(m_codec.get(), frame.get());
        if (rc == 0) {
            m_feed.frameReceived();
            const AVStream* st = m_input->streams[m_stream];
            // A frame without a usable timestamp is placed one frame period after the one before.
            // m_lastPts stays on the stream's timeline, while the returned time counts from the
            // stream's start.
            double t = frame->best_effort_timestamp != AV_NOPTS_VALUE
                ? seconds(frame->best_effort_timestamp, st->time_base)
                : m_lastPts + 1 / m_frameRate;
            if (!std::isfinite(t))
                t = m_lastPts + 1 / m_frameRate;
            m_lastPts = t;
            return std::make_pair(t - m_streamStart, std::move(frame));
        }
        // EAGAIN means only that the decoder wants more input; any other error ends the reading
        // just as the end of the stream does.
        if (rc == AVERROR_EOF || (rc != AVERROR(EAGAIN)))
            return std::nullopt;
        if (m_feed.ended())
            return std::nullopt;
        // Feed the decoder the next packet of our stream (or the one it refused last time); a
        // damaged packet is skipped, and a read failure ends the stream as its end does.
        if (m_feed.feed(m_input.get(), m_stream, m_codec.get()).step == ffmpeg::PacketFeed::Step::readFailed)
            m_feed.drain(m_codec.get());
    }
}

std::optional<QImage> VideoFrameSource::frame(double x)
{
    if (!std::isfinite(x))
        x = 0;
    // Stops one frame period before the end, where a last frame should still be showing: 10 s at
    // 25 fps gives at most 9.96. The outer max keeps the limit at 0 for a movie shorter than one
    // frame.
    const double t = std::min(std::max(0.0, m_duration - 1 / m_frameRate), std::max(0.0, x));

    // Answers without touching m_lastTime or the reader, so after requests at 1.00 and 1.04, going
    // back to 1.00 and on to 1.04 again needs no seek.
    if (m_previousFrame && std::abs(t - m_previousFrame->first) < kEpsilon)
        return m_previousFrame->second;
    // Must run before the restart and the advance below, while m_image still belongs to
    // m_lastTime.
    if (m_lastTime && *m_lastTime != t && m_image)
        m_previousFrame = std::make_pair(*m_lastTime, *m_image);

    const bool jump = m_lastTime && (t < *m_lastTime - kEpsilon || t > *m_lastTime + 2);
    if (m_needsRestart || jump) {
        // A failed restart leaves m_needsRestart set, so the next request tries again.
        m_needsRestart = !restart(t);
        if (m_needsRestart) {
            m_lastTime = t;
            return std::nullopt;
        }
    }
    m_lastTime = t;

    const double target = t + kEpsilon;
    // Leaves in m_sample the last frame starting at or before t. With frames at 0, 0.04 and 0.08
    // and t = 0.05, m_sample ends at 0.04 and m_next at 0.08. A moved-from optional still holds a
    // value, so m_next has to be assigned again at once.
    while (m_next && m_next->first <= target) {
        m_sample = std::move(m_next);
        m_image.reset();
        m_next = decodeNext();
    }
    if (!m_sample) {
        // The first frame read lies after t: show the earliest frame rather than nothing.
        m_sample = std::move(m_next);
        m_next = decodeNext();
    }
    // Frames passed over are never converted, and requests that fall within the same frame share
    // one picture.
    if (!m_image && m_sample)
        if (auto picture = convert(m_sample->second.get()))
            m_image = oriented(std::move(*picture));
    return m_image;
}

std::optional<QImage> VideoFrameSource::convert(const AVFrame* f)
{
    const auto format = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || f->width <= 0 || f->height <= 0)
        return std::nullopt;
    const bool alpha = desc->flags & AV_PIX_FMT_FLAG_ALPHA;
    const int w = m_decodeSize.width();
    const int h = m_decodeSize.height();
    // sws_getCachedContext either reuses the context it is given or frees it, so the pointer must
    // give up ownership first; otherwise reset() would free it a second time.
    m_sws.reset(sws_getCachedContext(m_sws.release(), f->width, f->height, format, w, h, AV_PIX_FMT_BGRA,
        SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!m_sws)
        return std::nullopt;
    if (!(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        int space = f->colorspace;
        // YUV video that names no matrix gets one by its height before scaling: 1080 lines use
        // BT.709, 576 lines the older standard-definition coefficients.
        if (space == AVCOL_SPC_UNSPECIFIED || space == AVCOL_SPC_RGB)
            space = f->height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
        const int* coefficients = sws_getCoefficients(space);
        // The YUVJ formats are full range by definition, even when the frame does not say so.
        const int fullRange = f->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P
            || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
        // The output is full range, with brightness 0 and with contrast and saturation at 1.0 in
        // 16.16 fixed point.
        sws_setColorspaceDetails(m_sws.get(), coefficients, fullRange, sws_getCoefficients(AVCOL_SPC_BT709),
            1, 0, 1 << 16, 1 << 16);
    }
    // Opaque video is the same premultiplied or not; a movie with alpha is premultiplied after.
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return std::nullopt;
    std::uint8_t* dst[4] = { image.bits(), nullptr, nullptr, nullptr };
    const int dstStride[4] = { int(image.bytesPerLine()), 0, 0, 0 };
    if (sws_scale(m_sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride) <= 0)
        return std::nullopt;
    if (alpha)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

QImage VideoFrameSource::oriented(QImage frame) const
{
    if (m_degrees == 0)
        return frame;
    // Qt's y axis points down, so a positive angle turns clockwise, as m_degrees counts. A turn of
    // 90 or 270 swaps width and height.
    return frame.transformed(QTransform().rotate(m_degrees));
}

std::optional<QImage> VideoFrameSource::stillImage(const std::filesystem::path& file, int maxPixel)
{
    auto src = open(file, maxPixel);
    if (!src)
        return std::nullopt;
    return src->frame(0.1);
}

// The map owns the reader and nothing here removes entries, so the pointer lasts as long as the
// worker. Only the first call for an ID uses the path and maxPixel; later calls get the same
// reader even if they pass other values.
VideoFrameSource* VideoFrameWorker::source(
    const Uuid& sourceID, const std::filesystem::path& bundle, std::string_view relativePath, int maxPixel)
{
    if (const auto it = m_sources.find(sourceID); it != m_sources.end())
        return it->second.get();
    std::unique_ptr<VideoFrameSource> src;
    if (const auto file = resolveInside(bundle, relativePath))
        src = VideoFrameSource::open(*file, maxPixel);
    else
        qCWarning(lcVideoFrames) << "video source path is not inside the lesson:"
                                 << QString::fromUtf8(relativePath.data(), int(relativePath.size()));
    return m_sources.emplace(sourceID, std::move(src)).first->second.get();
}

} // namespace glyphory::media
