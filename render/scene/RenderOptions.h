#pragma once
// The settings of one render of a lesson bundle, and what a finished render reports. The
// caller builds the options (RenderOptions::make then field by field) and hands them to the
// renderer by value; the callbacks may be called from any thread.

#include "core/lesson/LookOverrides.h"
#include "render/scene/Transitions.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

struct RenderOptions {
    enum class AlphaCodec { hevc, prores };
    enum class Orientation { auto_, landscape, portrait };

    static constexpr std::array<std::int64_t, 4> supportedOutputHeights { 720, 1080, 1440, 2160 };
    static constexpr std::array<std::int64_t, 5> fastPreviewOutputHeights { 144, 180, 270, 360, 540 };
    // The orientations offered for choice.
    static const std::vector<Orientation>& offeredOrientations();
    // True only for the text "landscape".
    static bool isLandscape(const std::optional<std::string>& orientation);

    std::filesystem::path outDir; // "lesson.mp4", "layers/ink.mov", "stills/…"
    bool writeComposite = true;
    bool writeInkAlpha = false;
    AlphaCodec alphaCodec = AlphaCodec::hevc;
    std::vector<double> stillsAt;
    Swipe::Easing swipeEasing = Swipe::Easing::spring;
    std::int64_t outputHeight = 1080;
    Orientation orientation = Orientation::auto_;
    LookOverrides look; // laid over the lesson's own look for this render only
    std::optional<bool> videoSoundOverride;
    bool fast = false;
    bool sharpen = false;
    std::optional<std::int64_t> workerCount;
    std::optional<std::int64_t> previewFPS;
    std::function<void(const std::string&)> diagnostic;
    std::function<void()> firstFrameAppended;
    bool fastPreview = false;
    bool omitSelfie = false;
    bool removePenTaps = true;
    std::int64_t startFrame = 0;
    std::optional<std::int64_t> endFrame;

    static RenderOptions make(std::filesystem::path outDir);

    // Why the renderer must refuse these options, or none: "unsupported output size …" or
    // "previewFPS … requires fastPreview and 12–60 fps".
    std::optional<std::string> refusal() const;
    // The number of frame producers asked for, within 1…8; none lets the renderer choose.
    std::optional<std::int64_t> clampedWorkerCount() const;
    // The frames to render of a lesson with `frameCount` frames: [first, end), both within it.
    std::pair<std::int64_t, std::int64_t> frameRange(std::int64_t frameCount) const;
};

namespace json {
GLYPHORY_ENUM_NAMES(RenderOptions::AlphaCodec, 2, { RenderOptions::AlphaCodec::hevc, "hevc" },
    { RenderOptions::AlphaCodec::prores, "prores" })
GLYPHORY_ENUM_NAMES(RenderOptions::Orientation, 3, { RenderOptions::Orientation::auto_, "auto" },
    { RenderOptions::Orientation::landscape, "landscape" },
    { RenderOptions::Orientation::portrait, "portrait" })
} // namespace json

} // namespace glyphory
