#pragma once
// The Session tab's small pure helpers: the running-time text, a photo's one-line EXIF caption,
// which dropped files are photos, which folder a lesson choice means, and the error a source's
// picture reports. Any thread; none keeps state.

#include "core/lesson/Sources.h"

#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

// Why no picture could be made of a source for the tablet.
enum class SourceImageError {
    unreadable, // no web window image, no video still, no photo thumbnail
    encodeFailed, // the JPEG encoder could not be made or did not finish
};

// "MM:SS.t" with the minutes growing past two digits and the tenths truncated; "00:00.0" for a
// negative, infinite or NaN value. Values beyond what whole seconds hold are clamped.
std::string formatElapsed(double seconds);

// "ƒ2.8 · 1/250s · ISO 400 · 35mm · Camera": the parts present, in that order; empty without any.
// A part whose whole number would not fit 64 bits is left out.
std::string photoInfoCaption(const ExifInfo& exif);

// True when the file's extension names an image type (the content is not looked at).
bool isImageFileName(const std::filesystem::path& file);
// The local files among `urls` whose extensions name image types, in their order.
std::vector<std::filesystem::path> droppedPhotos(const QList<QUrl>& urls);

// The lesson a chosen folder means: the nearest ".glyphory" folder at or above it, else the
// folder itself (the session decides what it can open).
std::filesystem::path lessonForChoice(const std::filesystem::path& chosen);

// Name filters for a file dialog: every image format the image reader decodes.
QStringList photoNameFilters();

} // namespace glyphory
