#pragma once
// The video track of a movie pass: the encoder, its track in the container, and the colour
// conversion of pooled BGRA buffers into what the encoder takes.
//
// Threads: made by the pass's writer at start; encode() and finish() on the pass's encoder
// thread only.

#include "core/media/FFmpeg.h"
#include "render/video/PixelBufferPool.h"
#include "render/video/VideoSettings.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace glyphory {

class MovieMuxer;

class VideoTrackEncoder {
public:
    // Opens the encoder and adds its track to `muxer`, which outlives it. Throws
    // ffmpeg::MediaError.
    VideoTrackEncoder(const VideoSettings& settings, MovieMuxer& muxer);

    // Encodes `buffer` presented at `frame` ÷ fps and writes what the encoder gives back. The
    // buffer goes back to its pool as soon as it is read.
    void encode(PixelBufferRef buffer, int64_t frame);
    // Drains the encoder into the container.
    void finish();

private:
    void send(ffmpeg::FramePtr frame, int64_t index);
    void receivePackets();

    MovieMuxer& m_muxer;
    AVStream* m_stream = nullptr;
    ffmpeg::CodecContextPtr m_video;
    ffmpeg::SwsPtr m_convert;
    ffmpeg::PacketPtr m_packet;
};

// Converts drawn buffers for the encoder on the frame producers' threads, so the encoder thread
// only encodes them. Any thread, any number at once.
class ProducerConversion {
public:
    explicit ProducerConversion(const VideoSettings& settings)
        : m_settings(settings)
    { }

    // False (and nothing done) for an alpha pass, which converts on append, or a buffer of
    // another size.
    bool prepare(PixelBuffer& buffer);

private:
    const VideoSettings& m_settings;
    std::mutex m_lock;
    std::vector<ffmpeg::SwsPtr> m_idle; // single-threaded converters not in use; guarded
};

} // namespace glyphory
