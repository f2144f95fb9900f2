#include "export/structured/SourceCopy.h"

#include "core/support/AtomicFile.h"
#include "core/support/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace glyphory {

void copyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& destination)
{
    // Not following a last-moment symbolic link, and not blocking on a FIFO placed in a lesson.
    FileDescriptor in { ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) };
    if (in.fd < 0)
        throw FileError("Cannot open", source, errno);
    struct stat st { };
    if (::fstat(in.fd, &st) != 0)
        throw FileError("Cannot read", source, errno);
    if (!S_ISREG(st.st_mode))
        throw Error("Cannot copy " + source.string() + ": it is not a file.");

    const auto folder = destination.parent_path();
    const auto temp = folder / (".spv-copy-" + Uuid::random().toString());
    FileDescriptor out { ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644) };
    if (out.fd < 0)
        throw FileError("Cannot create", temp, errno);
    try {
        if (::fchmod(out.fd, 0644) != 0)
            throw FileError("Cannot set the permissions of", temp, errno);
        off_t copied = 0;
        while (true) {
            const ssize_t n = ::sendfile(out.fd, in.fd, nullptr, 1 << 24);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw FileError("Cannot copy", source, errno);
            if (n == 0)
                break;
            copied += n;
        }
        // A file that changed size while it was copied is no faithful copy.
        if (copied != st.st_size)
            throw FileError("Cannot copy", source, EIO);
        if (::fsync(out.fd) != 0)
            throw FileError("Cannot write", temp, errno);
        if (::close(std::exchange(out.fd, -1)) != 0)
            throw FileError("Cannot write", temp, errno);
        if (::rename(temp.c_str(), destination.c_str()) != 0)
            throw FileError("Cannot replace", destination, errno);
    } catch (...) {
        if (out.fd >= 0)
            ::close(std::exchange(out.fd, -1));
        ::unlink(temp.c_str());
        throw;
    }
    fsyncFolder(folder);
}

} // namespace glyphory
