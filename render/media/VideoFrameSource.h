#pragma once
// Pictures from a lesson's source videos. VideoFrameSource decodes one movie's frames in order,
// keeps its position where the last request left it, and answers the frame showing at a media
// time as an upright premultiplied BGRA QImage no larger than the size fixed at opening. It
// seeks only on a backward step or a forward jump of more than 2 s, and remembers the frame
// answered before the current one, so export and playback order never seek.
//
// Threads: a VideoFrameSource has no lock and belongs to the one thread that uses it; every
// rendering thread opens its own through its own VideoFrameWorker. stillImage keeps no state and
// runs on any thread. Failures are never thrown: they answer no picture.

#include "core/media/FFmpeg.h"
#include "core/support/Uuid.h"

#include <QImage>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace glyphory::media {

class VideoFrameSource {
public:
    // The reader of the movie's first video stream, with frames scaled to at most maxPixel
    // (at least 1) on their long side; none when the file cannot be opened or has no video.
    // Opens no decoder yet.
    static std::unique_ptr<VideoFrameSource> open(const std::filesystem::path& file, int maxPixel);
    ~VideoFrameSource();
    VideoFrameSource(const VideoFrameSource&) = delete;
    VideoFrameSource& operator=(const VideoFrameSource&) = delete;

    // The upright frame showing at media time `time` (seconds from the start of the video
    // stream), clamped to the first frame and to one frame period before the end.
    std::optional<QImage> frame(double time);

    double frameRate() const { return m_frameRate; } // nominal; 30 when the stream names none
    double duration() const { return m_duration; }
    int degrees() const { return m_degrees; } // quarter turns clockwise to stand upright
    QSize decodeSize() const { return m_decodeSize; } // scaled, before turning upright
    // How many times the decoder was (re)positioned; lets callers see that playback order reads on.
    int restarts() const { return m_restarts; }

    // A poster picture of the movie at 0.1 s, upright, fitting maxPixel × maxPixel; none on
    // any failure.
    static std::optional<QImage> stillImage(const std::filesystem::path& file, int maxPixel);

private:
    VideoFrameSource() = default;
    bool restart(double t);
    bool openDecoder();
    // The next decoded frame with its media time, or none at the end or on a read failure.
    std::optional<std::pair<double, ffmpeg::FramePtr>> decodeNext();
    std::optional<QImage> convert(const AVFrame* frame);
    QImage oriented(QImage frame) const;

    std::filesystem::path m_file;
    double m_frameRate = 30;
    double m_duration = 0;
    int m_degrees = 0;
    QSize m_decodeSize;
    double m_streamStart = 0; // seconds of the stream's first timestamp
    int m_restarts = 0;

    ffmpeg::InputPtr m_input;
    ffmpeg::CodecContextPtr m_codec;
    ffmpeg::PacketFeed m_feed;
    ffmpeg::SwsPtr m_sws;
    int m_stream = -1;
    bool m_needsRestart = true; // no reader yet, or the last restart failed
    double m_lastPts = -1;

    std::optional<std::pair<double, ffmpeg::FramePtr>> m_next; // read ahead: first not yet shown
    std::optional<std::pair<double, ffmpeg::FramePtr>> m_sample; // current at m_lastTime
    std::optional<QImage> m_image; // upright picture of m_sample
    std::optional<double> m_lastTime;
    std::optional<std::pair<double, QImage>> m_previousFrame;
};

// One thread's open source-video readers, keyed by source ID. Confined to its thread.
class VideoFrameWorker {
public:
    // The reader of a video source, opened on first use from `relativePath` inside `bundle`.
    // None when the path is unsafe or leaves the bundle (the file counts as missing), or the
    // movie cannot be read; that answer is kept, so a broken source is not reopened per frame.
    VideoFrameSource* source(const Uuid& sourceID, const std::filesystem::path& bundle,
        std::string_view relativePath, int maxPixel);

private:
    std::unordered_map<Uuid, std::unique_ptr<VideoFrameSource>> m_sources;
};

} // namespace glyphory::media
