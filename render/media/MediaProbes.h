#pragma once
// Measuring a lesson's media files and preparing its pictures for the scene. Probes never
// fail: what cannot be read measures 0 or gives no picture. Any thread.

#include <QImage>
#include <QRectF>

#include <filesystem>
#include <optional>

namespace glyphory::media {

enum class MediaType { audio, video };

// Length in seconds: for audio, the sound file's frames over its rate when that reads well;
// otherwise the longest finite duration among the file's streams of the type. 0 when nothing
// can be measured.
double mediaDuration(const std::filesystem::path& file, MediaType type);

// A captured page stored as one tall picture, decoded at most `maxPixel` wide (never enlarged,
// full proportions kept, EXIF orientation applied), as opaque sRGB; none when unreadable.
std::optional<QImage> loadWebPageImage(const std::filesystem::path& file, int maxPixel);

// The picture as opaque 8-bit sRGB: transparent parts become white.
QImage opaqueSRGB(const QImage& image);

// The part of a photo inside black letterbox or pillarbox bars, normalised to the picture
// (origin top-left). At most about 30 % is trimmed from each side; the whole picture when
// it cannot be analysed.
QRectF contentBounds(const QImage& image);

} // namespace glyphory::media
