#pragma once
// The one byte-for-byte file copy: what it reads is what it writes, and a source that changes
// while it is read (grows, shrinks, is swapped for something that is not a file) fails the copy
// instead of leaving a copy that looks whole. Blocking; any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/stat.h>

namespace glyphory {

struct CopiedFile {
    std::int64_t size = 0;
    struct stat source { }; // the source as it was opened
};

// Copies the regular file `source` into the open descriptor `out` (at its offset; `outName` names
// it in errors). The source is opened without following a last-moment symbolic link and without
// blocking on a FIFO. `seen`, when given, gets every chunk as it was read (to hash it).
// Throws FileError (EIO when the byte count differs from the source's size at opening), or Error
// "Cannot copy <source>: it is not a file." for a folder, FIFO or device, which is never read.
CopiedFile copyFileInto(const std::filesystem::path& source, int out, const std::filesystem::path& outName,
    const std::function<void(std::string_view)>& seen = {});

} // namespace glyphory
