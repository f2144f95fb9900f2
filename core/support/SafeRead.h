#pragma once
// Reading files that came from outside: a lesson folder, the tablet, a library on some drive.
// Such a path can name a FIFO, a socket or a device (or a link to one) where a file should be,
// or a file far larger than anything the tablet writes. Every reader opens through here, so none
// can block on a FIFO forever or read /dev/zero until memory runs out.

#include "core/support/AtomicFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace glyphory {

// The largest document (project, strokes, journal) read whole: twice a ten-hour lesson's strokes.
inline constexpr std::int64_t maxDocumentBytes = std::int64_t(512) << 20;

// Opens `file` for reading. The open never blocks (O_NONBLOCK, cleared again once the file is
// known to be regular) and anything but a regular file is refused with FileError "Cannot read
// <file>: not a regular file." (a folder: EISDIR). Links are followed; what they lead to is checked.
FileDescriptor openForReading(const std::filesystem::path& file);

// openForReading for readers that treat an unreadable file as absent: none instead of a throw.
std::optional<FileDescriptor> tryOpenForReading(const std::filesystem::path& file);

// The whole content of `file`, opened with openForReading; a file over `maxBytes` is refused
// with FileError (EFBIG) before anything is read. ENOENT stays visible through errnoValue().
std::string readWholeFile(const std::filesystem::path& file, std::int64_t maxBytes = maxDocumentBytes);

// A path a library that opens files by name (FFmpeg, say) can open, naming the file `fd` holds
// open: "/proc/self/fd/<fd>". Valid while `fd` stays open.
std::filesystem::path pathOfDescriptor(int fd);

} // namespace glyphory
