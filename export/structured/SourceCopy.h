#pragma once
// Copies one lesson file into an export folder byte for byte, so that a failed copy never leaves
// a half-written destination: the bytes go into an AtomicOutputFile, checked against the
// source's size (copyFileInto), synced and then renamed over the destination in one step. On
// failure the temporary file is removed and an existing destination stays as it was; the
// temporaries that killed copies left in the destination's folder are removed first. Any
// thread; blocking.

#include <filesystem>

namespace glyphory {

// Throws FileError, or Error when `source` is no regular file (a folder, FIFO or device is
// refused, not read).
void copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace glyphory
