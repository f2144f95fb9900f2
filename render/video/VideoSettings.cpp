#include "render/video/VideoSettings.h"

#include "render/video/RenderError.h"

#include <algorithm>
#include <cmath>

namespace glyphory {

int evenPixelSize(double points, double scale)
{
    const double half = std::round(points * scale / 2.0); // std::round: halves away from zero
    if (!std::isfinite(half) || half < 1)
        return 2;
    if (half > kMaxPixelSide)
        return 2 * (kMaxPixelSide / 2 + 1); // past the limit; checkCanvas turns it away
    return 2 * int(half);
}

void checkCanvas(const WriterCanvas& canvas)
{
    if (!std::isfinite(canvas.scale) || canvas.scale <= 0)
        throw RenderError::setup("canvas scale must be a positive number");
    if (canvas.fps < 1 || canvas.fps > kMaxFps)
        throw RenderError::setup(
            "frame rate " + std::to_string(canvas.fps) + " is outside 1…" + std::to_string(kMaxFps));
    if (canvas.width < 0 || canvas.height < 0 || evenPixelSize(canvas.width, canvas.scale) > kMaxPixelSide
        || evenPixelSize(canvas.height, canvas.scale) > kMaxPixelSide)
        throw RenderError::setup("canvas is larger than " + std::to_string(kMaxPixelSide) + " pixels a side");
}

VideoSettings videoSettings(WriterKind kind, const WriterCanvas& canvas)
{
    checkCanvas(canvas);
    VideoSettings s;
    s.width = evenPixelSize(canvas.width, canvas.scale);
    s.height = evenPixelSize(canvas.height, canvas.scale);
    s.fps = canvas.fps;
    const double area = canvas.scale * canvas.scale;
    switch (kind) {
    case WriterKind::h264:
        s.encoder = "libx264";
        s.container = "mp4";
        s.codecTag = "avc1";
        s.profile = "high";
        s.pixelFormat = "yuv420p";
        s.averageBitRate = int64_t(12'000'000.0 * area); // truncated toward zero
        s.maxKeyFrameInterval = 2 * canvas.fps;
        break;
    case WriterKind::hevc:
        s.encoder = "libx265";
        s.container = "mp4";
        s.codecTag = "hvc1"; // the tag Apple players require for HEVC in MPEG-4
        s.pixelFormat = "yuv420p";
        s.averageBitRate = int64_t(6'000'000.0 * area);
        s.maxKeyFrameInterval = 2 * canvas.fps;
        // Keeps encoding in step with the frame producers: at the same bit rate it costs about
        // 0.15 dB of PSNR against the default preset for some 40 % less processor time (see
        // bench/encoder_presets.sh and the README's benchmark lines).
        s.preset = "veryfast";
        break;
    case WriterKind::hevcWithAlpha:
    case WriterKind::proRes4444:
        s.encoder = "prores_ks";
        s.container = "mov";
        s.codecTag = "ap4h";
        s.profile = "4444";
        s.pixelFormat = "yuva444p10le";
        s.hasAlpha = true;
        break;
    }
    return s;
}

std::string VideoSettings::description() const
{
    std::string d = "{codec=" + encoder + ", container=" + container + ", tag=" + codecTag;
    if (!profile.empty())
        d += ", profile=" + profile;
    if (!preset.empty())
        d += ", preset=" + preset;
    d += ", pixelFormat=" + pixelFormat + ", width=" + std::to_string(width)
        + ", height=" + std::to_string(height) + ", expectedFrameRate=" + std::to_string(fps);
    if (averageBitRate > 0)
        d += ", averageBitRate=" + std::to_string(averageBitRate);
    if (maxKeyFrameInterval > 0)
        d += ", maxKeyFrameInterval=" + std::to_string(maxKeyFrameInterval);
    d += ", colour=bt709}";
    return d;
}

} // namespace glyphory
