/*
 * Opens paths without blocking, then judges the opened descriptor and not the path, so what was
 * checked is what gets read. The whole-file reader and the non-throwing variant both go through
 * openForReading and so share its checks.
 */
#include "core/support/SafeRead.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

FileDescriptor openForReading(const std::filesystem::path& file)
{
    FileDescriptor in { ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) };
    if (in.fd < 0) {
        // A socket cannot be opened at all.
        if (errno == ENXIO)
            throw FileError("Cannot read", file, "not a regular file", ENXIO);
        throw FileError("Cannot open", file, errno);
    }
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
        throw FileError("Cannot read", file, errno);
    if (S_ISDIR(st.st_mode))
        throw FileError("Cannot read", file, EISDIR);
    if (!S_ISREG(st.st_mode))
        throw FileError("Cannot read", file, "not a regular file", EINVAL);
    // Only the O_NONBLOCK bit is cleared; the other status flags are written back as they were.
    const int flags = ::fcntl(in.fd, F_GETFL);
    if (flags < 0 || ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileError("Cannot read", file, errno);
    return in;
}

std::optional<FileDescriptor> tryOpenForReading(const std::filesystem::path& file)
{
    try {
        return openForReading(file);
    } catch (const FileError&) {
        // Only FileError becomes "none"; other exceptions, such as a failed allocation, still
        // reach the caller.
        return std::nullopt;
    }
}

std::string readWholeFile(const std::filesystem::path& file, std::int64_t maxBytes)
{
    FileDescriptor in = openForReading(file);
    struct stat st;
    if (::fstat(in.fd, &st) != 0)
        throw FileError("Cannot read", file, errno);
    // A file of exactly `maxBytes` is accepted. This check also bounds the reservation below,
    // which trusts the reported size.
    if (st.st_size > maxBytes)
        throw FileError("Cannot read", file, "larger than any lesson file can be", EFBIG);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    readChunks(in.fd, buffer, file, [&](std::string_view bytes) {
        // The file may grow while it is read.
        if (static_cast<std::int64_t>(out.size() + bytes.size()) > maxBytes)
            throw FileError("Cannot read", file, "larger than any lesson file can be", EFBIG);
        out.append(bytes);
    });
    return out;
}

std::filesystem::path pathOfDescriptor(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

} // namespace glyphory
