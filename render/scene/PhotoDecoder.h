#pragma once
// Photos of a lesson decoded once, at load, at the size the render needs: no larger than
// `maxPixel` on the longer side (never enlarged), upright (the picture's orientation applied).
// JPEG, PNG and the other formats Qt reads go through scaled reads, so a large photo is never
// held at full size where the format allows; HEIC goes through libheif.
//
// A picture whose header claims more than 64 Mpx is refused before anything is allocated, with a
// warning line (a decompression bomb in a lesson gives no picture).
//
// Any thread; failures are not thrown: an unreadable or missing file gives no picture.

#include <QImage>

#include <filesystem>
#include <optional>

namespace glyphory::scene {

std::optional<QImage> decodePhoto(const std::filesystem::path& file, int maxPixel);

// An ISO base media file whose brand names a HEIF still image (read from its first 12 bytes).
bool looksLikeHeif(const std::filesystem::path& file);

} // namespace glyphory::scene
