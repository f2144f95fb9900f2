/*
 * Encodes camera pictures as H.264 and muxes them into a fragmented QuickTime file. The
 * constructor claims the path, opens the encoder and writes the header; write() then scales a
 * picture, stamps it, sends it to the encoder and lets drain() move finished packets into the
 * muxer. m_open marks the span in which writing is allowed. finish() empties the encoder and
 * writes the trailer, while close() only flushes and releases, which is also what the destructor
 * does.
 */
#include "studio/capture/FragmentedMovieWriter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace glyphory {

namespace {

// 90000 ticks a second, so pictures 1/30 s apart are 3000 ticks apart.
constexpr AVRational kTimeBase { 1, 90000 };

AVPixelFormat pixelFormat(CameraFrame::Format f)
{
    switch (f) {
    case CameraFrame::Format::yuv420p:
        return AV_PIX_FMT_YUV420P;
    case CameraFrame::Format::nv12:
        return AV_PIX_FMT_NV12;
    case CameraFrame::Format::yuyv:
        return AV_PIX_FMT_YUYV422;
    case CameraFrame::Format::bgra:
        return AV_PIX_FMT_BGRA;
    }
    return AV_PIX_FMT_NONE;
}

// FFmpeg calls report failure as a negative code; zero and positive results pass.
void check(int code, const std::string& what)
{
    if (code < 0)
        throw ffmpeg::MediaError("Could not " + what + ": " + ffmpeg::errorText(code) + ".", code);
}

} // namespace

FragmentedMovieWriter::FragmentedMovieWriter(
    const std::filesystem::path& path, const CameraFrame& first, Settings settings)
    : m_path(path)
    , m_settings(settings)
    , m_width(first.width & ~1)
    , m_height(first.height & ~1)
{
    // The size was rounded down to even numbers because 4:2:0 chroma has half the width and
    // height: 1279 becomes 1278, and 1 becomes 0 and is refused here.
    if (m_width < 2 || m_height < 2 || !first.pixels)
        throw ffmpeg::MediaError("The camera delivered an empty picture.");
    // Made here, exclusively, so an existing movie is never overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // This open stays outside the try block, so failing on an existing file never reaches the
    // handler that removes the path.
    if (fd < 0)
        throw ffmpeg::MediaError("Could not create " + path.string() + ": " + std::strerror(errno) + ".");
    ::close(fd);
    try {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec)
            throw ffmpeg::MediaError("The H.264 encoder is not available.");
        AVFormatContext* raw = nullptr;
        check(avformat_alloc_output_context2(&raw, nullptr, "mov", path.c_str()), "prepare the movie");
        m_format.reset(raw);
        m_codec.reset(avcodec_alloc_context3(codec));
        m_frame = ffmpeg::makeFrame();
        m_packet = ffmpeg::makePacket();
        if (!m_codec)
            throw ffmpeg::MediaError("Out of memory.");
        m_codec->width = m_width;
        m_codec->height = m_height;
        m_codec->pix_fmt = AV_PIX_FMT_YUV420P;
        m_codec->time_base = kTimeBase;
        m_codec->framerate = { 30, 1 };
        m_codec->gop_size = 600; // key frames come by time (below), this is only a ceiling
        m_codec->thread_count = m_settings.threads;
        m_codec->color_primaries = AVCOL_PRI_BT709;
        m_codec->color_trc = AVCOL_TRC_BT709;
        m_codec->colorspace = AVCOL_SPC_BT709;
        // Must be set before the encoder opens: the container wants the codec's parameter sets in
        // its header, not repeated in the stream.
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            m_codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(m_codec->priv_data, "preset", "veryfast", 0);
        // No look-ahead and no reordering: each picture leaves the encoder at once, so a
        // fragment is on disk a moment after its second ends.
        av_opt_set(m_codec->priv_data, "tune", "zerolatency", 0);
        av_opt_set_int(m_codec->priv_data, "forced-idr", 1, 0);
        check(avcodec_open2(m_codec.get(), codec, nullptr), "start the H.264 encoder");

        m_stream = avformat_new_stream(m_format.get(), nullptr);
        if (!m_stream)
            throw ffmpeg::MediaError("Out of memory.");
        // Only a request: writing the header may change the stream's time base, which is why
        // drain() rescales each packet.
        m_stream->time_base = kTimeBase;
        check(avcodec_parameters_from_context(m_stream->codecpar, m_codec.get()),
            "describe the movie's picture");
        check(avio_open(&m_format->pb, path.c_str(), AVIO_FLAG_WRITE), "open " + path.string());
        AVDictionary* options = nullptr;
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
        const int written = avformat_write_header(m_format.get(), &options);
        av_dict_free(&options);
        // Checked only after the dictionary is freed, so a throw does not leak it.
        check(written, "write the movie header");
        avio_flush(m_format->pb);

        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = m_width;
        m_frame->height = m_height;
        check(av_frame_get_buffer(m_frame.get(), 0), "make a picture buffer");
        m_firstTime = first.time;
        m_open = true;
    } catch (...) {
        // The destructor does not run when a constructor throws, so the half-made file is released
        // and deleted here.
        m_format.reset();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        throw;
    }
}

FragmentedMovieWriter::~FragmentedMovieWriter()
{
    close();
}

void FragmentedMovieWriter::write(const CameraFrame& frame)
{
    if (!m_open)
        throw ffmpeg::MediaError("The movie is already closed.");
    if (!frame.pixels || frame.width < 2 || frame.height < 2)
        return;
    // The encoder may still hold a reference to the last picture's buffer; in that case this gives
    // the frame a new one instead of drawing over it.
    check(av_frame_make_writable(m_frame.get()), "make a picture buffer");
    const AVPixelFormat format = pixelFormat(frame.format);
    // The cached scaler is reused while size and format stay the same and is replaced when they
    // change. Ownership is released first because the call may free the old context itself.
    m_scale.reset(sws_getCachedContext(m_scale.release(), frame.width, frame.height, format, m_width,
        m_height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m_scale)
        throw ffmpeg::MediaError("The camera's picture format cannot be converted.");
    const std::uint8_t* planes[4] {};
    int strides[4] {};
    const int planeCount = frame.format == CameraFrame::Format::yuv420p ? 3
        : frame.format == CameraFrame::Format::nv12                     ? 2
                                                                        : 1;
    for (int i = 0; i < planeCount; ++i) {
        planes[i] = frame.pixels->data() + frame.offsets[i];
        strides[i] = frame.strides[i];
    }
    sws_scale(m_scale.get(), planes, strides, 0, frame.height, m_frame->data, m_frame->linesize);

    // Time counts from the first picture, which gets 0 as m_lastPts starts at -1. A picture 0.5 s
    // later gets 45000. A repeated or earlier time takes the last value plus one, because
    // timestamps have to keep rising.
    std::int64_t pts = std::llround((frame.time - m_firstTime) * kTimeBase.den);
    if (pts <= m_lastPts)
        pts = m_lastPts + 1;
    m_lastPts = pts;
    m_frame->pts = pts;
    // A key frame each second of picture time, whatever rate the camera runs at.
    const bool key = !m_lastKey || frame.time - *m_lastKey >= m_settings.keyInterval - 1e-3;
    // The next interval runs from this picture, not from a fixed grid: with pictures at 0, 0.4,
    // 0.8 and 1.2 s, the keys fall at 0 and 1.2. The 1 ms allowance keeps rounding in the times
    // from delaying a key by a whole picture.
    if (key)
        m_lastKey = frame.time;
    m_frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    check(avcodec_send_frame(m_codec.get(), m_frame.get()), "encode a camera picture");
    ++m_frames;
    drain(false);
}

// Takes packets until the encoder has none left: EAGAIN means it wants another picture, EOF that
// it was flushed and is empty.
void FragmentedMovieWriter::drain(bool flushing)
{
    for (;;) {
        const int got = avcodec_receive_packet(m_codec.get(), m_packet.get());
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
            return;
        check(got, "encode a camera picture");
        av_packet_rescale_ts(m_packet.get(), m_codec->time_base, m_stream->time_base);
        m_packet->stream_index = m_stream->index;
        // Read before the write, which takes over the packet's contents and leaves it blank for
        // the next round.
        const bool key = m_packet->flags & AV_PKT_FLAG_KEY;
        check(av_interleaved_write_frame(m_format.get(), m_packet.get()), "write the movie");
        // A key frame has just pushed the previous fragment out: hand it to the system now.
        if (key && !flushing)
            avio_flush(m_format->pb);
    }
}

void FragmentedMovieWriter::finish()
{
    if (!m_open)
        return;
    // A null picture tells the encoder that no more will come, so it gives up what it still holds.
    check(avcodec_send_frame(m_codec.get(), nullptr), "finish the encoding");
    drain(true);
    check(av_write_trailer(m_format.get()), "finish the movie");
    // Cleared only once the trailer is written. If an earlier step throws, the movie still counts
    // as open and close() can release it.
    m_open = false;
    m_format.reset();
}

void FragmentedMovieWriter::close()
{
    if (!m_open)
        return;
    // Cleared first, so a second call, or the destructor after it, does nothing. No trailer is
    // written and the encoder is not emptied here.
    m_open = false;
    if (m_format && m_format->pb)
        avio_flush(m_format->pb);
    m_format.reset();
}

} // namespace glyphory
