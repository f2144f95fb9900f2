#pragma once
// The picture of a lesson source that the desktop sends to the tablet: upright, at most
// 2048 pixels on its longer side, JPEG of quality 80. A web page is cut to the part the tablet
// shows; a video gives its poster frame. Any thread (the session makes it on a worker).

#include "core/lesson/Sources.h"
#include "core/lesson/TimelineSamples.h"
#include "core/support/Base64.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace glyphory {

enum class SourceImageError { unreadable, encodeFailed };

// The error's sentence; it names no cause of its own.
std::string describe(SourceImageError error);

struct SourcePictureRequest {
    // The source's file, already resolved inside its bundle; none for a path that leaves it.
    std::optional<std::filesystem::path> file;
    std::optional<SourceKind> kind;
    std::optional<WebScrollSample> sample; // a web source's last scroll
    std::optional<double> pageHeight; // a web source's page height
};

inline constexpr int sourceImageMaxPixel = 2048;
inline constexpr int sourceImageQuality = 80;

std::variant<Bytes, SourceImageError> makeSourceImage(const SourcePictureRequest& request);

} // namespace glyphory
