#pragma once
// What each kind of writer pass encodes: codec, size, bit rate, key-frame interval, colour tags.
// Pure values, so the numbers can be checked without encoding anything.

#include <cstdint>
#include <string>

namespace glyphory {

// The numbers of a render canvas the writer needs: size in points, frames per second (also the
// time scale of every presentation time) and pixels per point.
struct WriterCanvas {
    int width = 0;
    int height = 0;
    int fps = 30;
    double scale = 1;
    bool operator==(const WriterCanvas&) const = default;
};

// The encoder size of one side: 2 × round(points × scale / 2) (halves away from zero), at least 2.
int evenPixelSize(double points, double scale);

// Largest encoder side and frame rate the writer accepts; a canvas from a lesson is checked
// against these before anything is allocated.
inline constexpr int kMaxPixelSide = 8192;
inline constexpr int kMaxFps = 240;

enum class WriterKind {
    hevc, // composite movie, .mp4
    h264, // composite movie, .mp4
    hevcWithAlpha, // ink movie, .mov; no encoder here takes alpha in HEVC, so this writes ProRes 4444
    proRes4444, // ink movie, .mov
};

struct VideoSettings {
    std::string encoder; // FFmpeg encoder name
    std::string container; // FFmpeg muxer name
    std::string codecTag; // four-character sample entry ("avc1", "hvc1", "ap4h")
    std::string profile; // encoder profile, empty when the encoder's default applies
    std::string preset; // encoder speed preset, empty when the encoder's default applies
    std::string pixelFormat; // what the encoder is fed
    int width = 0; // pixels
    int height = 0; // pixels
    int fps = 0;
    int64_t averageBitRate = 0; // bits per second; 0 for ProRes, whose rate follows its profile
    int maxKeyFrameInterval = 0; // frames; 0 for ProRes (every frame is a key frame)
    bool hasAlpha = false;
    bool operator==(const VideoSettings&) const = default;

    // One line for the diagnostic sink: "{codec=…, width=…, …}".
    std::string description() const;
};

// Throws RenderError::setup when the canvas is out of range (size, frame rate, scale).
VideoSettings videoSettings(WriterKind kind, const WriterCanvas& canvas);
void checkCanvas(const WriterCanvas& canvas);

} // namespace glyphory
