#pragma once
// The part of a captured web page that the tablet shows, and its picture: what the desktop sends
// back to the tablet and what the Session tab draws for a web source.
//
// Any thread; nothing is thrown: an unreadable page gives no picture.

#include "core/lesson/TimelineSamples.h"

#include <QImage>

#include <filesystem>
#include <optional>

namespace glyphory {

// A vertical span of a page, in page points.
struct WebPageWindow {
    double top = 0;
    double height = 0;
    bool operator==(const WebPageWindow&) const = default;
};

// The window the tablet shows after its last scroll: as tall as its viewport (at least 1, at
// most the page), its top at the scroll position kept on the page and rounded half away from
// zero. Without a sample: the whole page from the top.
WebPageWindow webPageVisibleWindow(const std::optional<WebScrollSample>& sample, double pageHeight);

// The picture of `window` of the page stored at `file`: drawn from the tiles when the file is a
// tile index, else cut from the page's single picture (whose height spans `pageHeight`). Scaled
// down so that no side exceeds `maxPixelSize`, opaque 8-bit sRGB. None when the file cannot be
// read, the window misses the page, or the picture would pass the tiles' size limits.
std::optional<QImage> webPageWindowImage(
    const std::filesystem::path& file, WebPageWindow window, double pageHeight, int maxPixelSize);

} // namespace glyphory
