#pragma once
// The camera data of a photo (aperture, shutter time, ISO, focal length, lens, camera model),
// read from the file's EXIF and TIFF metadata without decoding its pixels. JPEG, PNG, TIFF,
// HEIC and the other formats the metadata library knows.
//
// Any thread; never throws. A value stored with another type than its tag's, or a number that is
// not finite (a rational over 0), leaves its field absent, so no photo can carry a value the
// lesson file cannot hold.

#include "core/lesson/Sources.h"

#include <filesystem>
#include <optional>

namespace glyphory {

struct ExifReader {
    // None when the file cannot be read or yields none of the six values.
    static std::optional<ExifInfo> read(const std::filesystem::path& imageAt);
};

} // namespace glyphory
