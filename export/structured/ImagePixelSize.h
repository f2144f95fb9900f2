#pragma once
// The upright pixel size of an image's first frame: width and height as stored, swapped when
// the picture's orientation turns it by a quarter (EXIF orientations 5 to 8). Only the header is
// read, never the pixels. Any thread; never fails: none when the file is not an image Qt or
// libheif can read, or a side is missing or not above 0.

#include "core/lesson/RenderTarget.h"

#include <filesystem>
#include <optional>

namespace glyphory {

std::optional<SizeF> imagePixelSize(const std::filesystem::path& file);

} // namespace glyphory
