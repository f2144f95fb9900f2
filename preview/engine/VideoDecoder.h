#pragma once
// Decodes one movie's video stream in order, from any seek, into opaque BGRA QImages at the
// movie's own size, each with its presentation time in seconds. Opened with the file-only
// protocol whitelist. Also reports what a player needs to know of the file: its length and
// whether it has sound.
//
// Threads: one thread at a time.

#include "core/media/FFmpeg.h"

#include <QImage>

#include <filesystem>
#include <optional>

namespace glyphory::preview {

struct DecodedFrame {
    double pts = 0; // seconds
    QImage image;
};

class VideoDecoder {
public:
    // Throws ffmpeg::MediaError when the file cannot be opened or has no decodable video.
    // `threads`: decoder threads (1 keeps a background player light).
    explicit VideoDecoder(const std::filesystem::path& file, int threads = 1);

    double duration() const { return m_duration; } // seconds of the container
    bool hasAudio() const { return m_hasAudio; }
    QSize size() const { return m_size; }
    double frameRate() const { return m_frameRate; }

    // Goes to the key frame at or before `t`; the next frames lead up to t.
    void seek(double t);
    // The next frame; none at the end. Throws ffmpeg::MediaError when reading fails.
    std::optional<DecodedFrame> next();

private:
    QImage convert(const AVFrame* frame);

    std::filesystem::path m_file;
    ffmpeg::InputPtr m_input;
    ffmpeg::CodecContextPtr m_codec;
    ffmpeg::PacketFeed m_feed;
    ffmpeg::FramePtr m_frame;
    ffmpeg::SwsPtr m_sws;
    int m_stream = -1;
    double m_timeBase = 0;
    double m_duration = 0;
    double m_frameRate = 30;
    bool m_hasAudio = false;
    QSize m_size;
};

} // namespace glyphory::preview
