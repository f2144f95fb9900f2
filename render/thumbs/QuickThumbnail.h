#pragma once
// A lesson's quick still, made without loading a scene: its first readable photo, else a frame
// of its first readable video (source videos first, then the selfie movie), else its notes page
// background, else a 1 × 1 grey picture. Also what every thumbnail part shares: the capped
// image loader and the "thumbnails" log lines.
//
// Every path taken from the lesson passes the bundle's safe path rule (a path that fails it or
// leaves the bundle counts as an unreadable file). Stateless, blocking; any thread. Nothing is
// thrown: every failure is a log line and the next way to a picture.

#include "core/support/Uuid.h"
#include "render/thumbs/ThumbnailFrames.h"

#include <QLoggingCategory>

#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

Q_DECLARE_LOGGING_CATEGORY(lcThumbnails)

class QuickThumbnail final {
public:
    QuickThumbnail() = delete;

    // Longest side of every picture a thumbnail reads from disk.
    static constexpr int maxPixel = 640;
    // Sizes of the notes canvas still.
    static constexpr int canvasWidth = 640;
    static constexpr int maxCanvasHeight = 6400;

    // The picture in `file`, decoded at most 640 pixels on its long side, orientation applied;
    // none when it is not a readable picture (or its header claims too many pixels).
    static std::optional<QImage> loadImage(const std::filesystem::path& file);

    // Exactly one image, source "photo", "video" or "canvas". `lessonID` only names the lesson
    // in failure lines ("quick" without one).
    static ThumbnailFrames quickImage(
        const std::filesystem::path& bundleURL, const std::optional<Uuid>& lessonID);

    // One info line in category "app.glyphory.studio.thumbnails".
    static void log(const std::string& message);
    // "Thumbnail <lesson id or quick> <stage> failed: <error>" at error level.
    static void logFailure(
        const std::optional<Uuid>& lessonID, const std::string& stage, const std::string& error);
};

} // namespace glyphory
