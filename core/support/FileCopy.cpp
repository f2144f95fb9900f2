#include "core/support/FileCopy.h"

#include "core/support/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace glyphory {

CopiedFile copyFileInto(const std::filesystem::path& source, int out, const std::filesystem::path& outName,
    const std::function<void(const char*, std::size_t)>& seen)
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
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("Cannot read", source, errno);
        }
        if (n == 0)
            break;
        if (seen)
            seen(buffer.data(), static_cast<std::size_t>(n));
        writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)), outName);
        copied.size += n;
    }
    if (copied.size != copied.source.st_size)
        throw FileError("Cannot copy", source, EIO);
    return copied;
}

} // namespace glyphory
