#pragma once
// Camera pictures into an H.264 (libx264) QuickTime movie written in fragments: an empty
// header first, then one self-contained fragment per key frame, with a key frame every second.
// A process killed mid-recording leaves a movie that plays up to its last whole fragment.
//
// One thread at a time. The picture size is fixed by the first frame; later frames of another
// size or layout are scaled to it.

#include "studio/capture/CameraFrame.h"

#include "core/media/FFmpeg.h"

#include <filesystem>
#include <optional>

namespace glyphory {

class FragmentedMovieWriter {
public:
    struct Settings {
        double keyInterval = 1.0; // seconds between key frames
        int threads = 1; // encoder threads (one keeps 720p30 far below a core)
    };

    // Creates `path`, which must not exist (an existing file is never replaced), for pictures
    // like `first`. Throws ffmpeg::MediaError with a readable sentence; a file it made is removed.
    FragmentedMovieWriter(const std::filesystem::path& path, const CameraFrame& first, Settings settings);
    FragmentedMovieWriter(const std::filesystem::path& path, const CameraFrame& first)
        : FragmentedMovieWriter(path, first, Settings {})
    { }
    ~FragmentedMovieWriter();
    FragmentedMovieWriter(const FragmentedMovieWriter&) = delete;
    FragmentedMovieWriter& operator=(const FragmentedMovieWriter&) = delete;

    // Encodes one picture; its time must be after the previous one's (a repeat is nudged on).
    // Throws ffmpeg::MediaError.
    void write(const CameraFrame& frame);
    // Encodes what the encoder holds, writes the last fragment and closes. Throws ffmpeg::MediaError.
    void finish();
    // Closes the file as it is: every fragment already written stays playable.
    void close();

    const std::filesystem::path& path() const { return m_path; }
    int framesWritten() const { return m_frames; }

private:
    void drain(bool flushing);

    std::filesystem::path m_path;
    Settings m_settings;
    ffmpeg::OutputPtr m_format;
    ffmpeg::CodecContextPtr m_codec;
    ffmpeg::FramePtr m_frame;
    ffmpeg::PacketPtr m_packet;
    ffmpeg::SwsPtr m_scale;
    AVStream* m_stream = nullptr;
    int m_width = 0;
    int m_height = 0;
    double m_firstTime = 0;
    std::optional<double> m_lastKey;
    std::int64_t m_lastPts = -1;
    int m_frames = 0;
    bool m_open = false;
};

} // namespace glyphory
