/*
 * Turns interleaved stereo samples into AAC packets by way of one staging buffer per channel.
 * push() and pushSilence() fill the buffers, encodeStaged() cuts encoder-sized frames from them,
 * and drain() passes finished packets to the sink on the caller's thread. finish() has to come
 * last, because until then a partial frame stays staged and the encoder may hold packets back.
 */
#include "render/video/AacEncoder.h"

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace glyphory {

using ffmpeg::MediaError;

AacEncoder::AacEncoder(bool globalHeader, PacketSink sink)
    : m_packet(ffmpeg::makePacket())
    , m_sink(std::move(sink))
{
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        throw MediaError("The AAC encoder is missing from this FFmpeg.");
    m_codec.reset(avcodec_alloc_context3(codec));
    if (!m_codec)
        throw MediaError("Out of memory for the AAC encoder.");
    AVCodecContext* c = m_codec.get();
    // This format is planar, one plane per channel, which is why the samples are staged in two
    // separate vectors.
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = kSampleRate;
    av_channel_layout_default(&c->ch_layout, kChannels);
    c->bit_rate = kBitRate;
    c->time_base = { 1, kSampleRate };
    // The flag must be set before the codec is opened, since opening is what produces the
    // out-of-band configuration.
    if (globalHeader)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int rc = avcodec_open2(c, codec, nullptr); rc < 0)
        throw MediaError("Cannot start the AAC encoder: " + ffmpeg::errorText(rc) + ".", rc);
}

void AacEncoder::push(const float* interleaved, int64_t frames)
{
    if (m_finished || frames <= 0)
        return;
    for (int64_t i = 0; i < frames; ++i) {
        m_left.push_back(interleaved[2 * i]);
        m_right.push_back(interleaved[2 * i + 1]);
    }
    m_pushed += frames;
    encodeStaged(false);
}

void AacEncoder::pushSilence(int64_t frames)
{
    if (m_finished || frames <= 0)
        return;
    // In encoder-frame steps, so a long gap never stages more than one frame's worth.
    const int64_t step = std::max(1, m_codec->frame_size);
    // With frames of 1024 and nothing staged, 2500 goes in as 1024, 1024 and 452, and the last 452
    // stay staged.
    while (frames > 0) {
        const int64_t n = std::min(frames, step);
        m_left.insert(m_left.end(), size_t(n), 0.0f);
        m_right.insert(m_right.end(), size_t(n), 0.0f);
        m_pushed += n;
        frames -= n;
        encodeStaged(false);
    }
}

void AacEncoder::finish()
{
    if (m_finished)
        return;
    // Set before encoding, so a finish that throws is not tried again by a second call.
    m_finished = true;
    encodeStaged(true);
    // A null frame tells the encoder that the input has ended; the drain after it then runs until
    // the end-of-stream code.
    if (const int rc = avcodec_send_frame(m_codec.get(), nullptr); rc < 0 && rc != AVERROR_EOF)
        throw MediaError("Cannot finish the AAC stream: " + ffmpeg::errorText(rc) + ".", rc);
    drain();
}

void AacEncoder::encodeStaged(bool flushPartial)
{
    const size_t frameSize = size_t(std::max(1, m_codec->frame_size));
    size_t offset = 0;
    // A short frame is acceptable only as the very last one, so only finish() asks for the partial
    // flush.
    while (m_left.size() - offset >= frameSize || (flushPartial && m_left.size() > offset)) {
        const size_t n = std::min(frameSize, m_left.size() - offset);
        ffmpeg::FramePtr frame = ffmpeg::makeFrame();
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kSampleRate;
        frame->nb_samples = int(n);
        av_channel_layout_copy(&frame->ch_layout, &m_codec->ch_layout);
        // The buffer is sized from the format, sample count and channel layout, so those must be
        // set first.
        if (const int rc = av_frame_get_buffer(frame.get(), 0); rc < 0)
            throw MediaError("Out of memory for audio samples.", rc);
        std::copy_n(m_left.data() + offset, n, reinterpret_cast<float*>(frame->data[0]));
        std::copy_n(m_right.data() + offset, n, reinterpret_cast<float*>(frame->data[1]));
        // The time base is one sample, so the count of samples already sent is the timestamp: 0,
        // 1024, 2048 and so on.
        frame->pts = m_encoded;
        m_encoded += int64_t(n);
        offset += n;
        if (const int rc = avcodec_send_frame(m_codec.get(), frame.get()); rc < 0)
            throw MediaError("Cannot encode audio: " + ffmpeg::errorText(rc) + ".", rc);
        drain();
    }
    // Removed once after the loop, so the remaining samples are not shifted for every frame.
    m_left.erase(m_left.begin(), m_left.begin() + ptrdiff_t(offset));
    m_right.erase(m_right.begin(), m_right.begin() + ptrdiff_t(offset));
}

void AacEncoder::drain()
{
    for (;;) {
        const int rc = avcodec_receive_packet(m_codec.get(), m_packet.get());
        // The first code means the encoder wants more input, the second that it is empty after
        // finish().
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0)
            throw MediaError("Cannot encode audio: " + ffmpeg::errorText(rc) + ".", rc);
        // The sink only borrows the packet, which is emptied and reused for the next one.
        m_sink(m_packet.get());
        av_packet_unref(m_packet.get());
    }
}

} // namespace glyphory
