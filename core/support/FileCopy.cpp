/*
 * Streams one regular file into a descriptor the caller already holds, up to 1 MiB at a time,
 * handing each chunk to the observer before writing it. The total is then checked against the size
 * taken at opening.
 */
#include "core/support/FileCopy.h"

#include "core/support/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace glyphory {

CopiedFile copyFileInto(const std::filesystem::path& source, int out, const std::filesystem::path& outName,
    const std::function<void(std::string_view)>& seen)
{
    FileDescriptor in { ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) };
    if (in.fd < 0)
        throw FileError("Cannot open", source, errno);
    CopiedFile copied;
    if (::fstat(in.fd, &copied.source) != 0)
        throw FileError("Cannot read", source, errno);
    if (!S_ISREG(copied.source.st_mode))
        throw Error("Cannot copy " + source.string() + ": it is not a file.");
    ::posix_fadvise(in.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(std::size_t(1) << 20);
    copied.size = readChunks(in.fd, buffer, source, [&](std::string_view bytes) {
        if (seen)
            seen(bytes);
        writeAll(out, bytes, outName);
    });
    // The bytes are already in `out` by now and the throw does not take them back, so discarding
    // the partial output falls to the caller.
    if (copied.size != copied.source.st_size)
        throw FileError("Cannot copy", source, EIO);
    return copied;
}

} // namespace glyphory
