#include "core/support/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

FileError::FileError(std::string_view what, const std::filesystem::path& path, int errnoValue)
    : Error(std::string(what) + " " + path.string() + ": " + std::strerror(errnoValue) + ".")
    , m_errno(errnoValue)
{
}

FileDescriptor::~FileDescriptor()
{
    if (fd >= 0)
        ::close(fd);
}

std::string readWholeFile(const std::filesystem::path& file)
{
    FileDescriptor in { ::open(file.c_str(), O_RDONLY | O_CLOEXEC) };
    if (in.fd < 0)
        throw FileError("Cannot open", file, errno);
    std::string out;
    struct stat st;
    if (::fstat(in.fd, &st) == 0 && st.st_size > 0)
        out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("Cannot read", file, errno);
        }
        if (n == 0)
            return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

namespace {
std::string randomSuffix()
{
    unsigned char b[6];
    if (::getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b))
        std::memset(b, 0, sizeof b);
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s.push_back(digits[c >> 4]);
        s.push_back(digits[c & 15]);
    }
    return s;
}
}  // namespace

void fsyncFolder(const std::filesystem::path& folder)
{
    FileDescriptor dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0)
        throw FileError("Cannot open the folder", folder, errno);
    if (::fsync(dir.fd) != 0)
        throw FileError("Cannot sync the folder", folder, errno);
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode)
{
    const auto folder = target.parent_path();
    const auto temp = (folder.empty() ? std::filesystem::path(".") : folder)
        / ("." + target.filename().string() + ".tmp-" + randomSuffix());
    FileDescriptor file{::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
    if (file.fd < 0)
        throw FileError("Cannot create", temp, errno);
    auto fail = [&](std::string_view what, const std::filesystem::path& path) {
        const int e = errno;
        ::unlink(temp.c_str());
        throw FileError(what, path, e);
    };
    // open() has narrowed the mode by the umask (or the folder's default ACL); it stays so, since
    // setting it again would widen what the user asked to keep private.
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(file.fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write", target);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(file.fd) != 0)
        fail("Cannot sync", target);
    if (::close(file.fd) != 0) {
        file.fd = -1;
        fail("Cannot write", target);
    }
    file.fd = -1;
    if (::rename(temp.c_str(), target.c_str()) != 0)
        fail("Cannot replace", target);
    try {
        fsyncFolder(folder.empty() ? std::filesystem::path(".") : folder);
    } catch (const FileError& e) {
        throw FileNotDurableError(target, e.errnoValue());
    }
}

FileNotDurableError::FileNotDurableError(const std::filesystem::path& target, int errnoValue)
    : FileError("The new content is in place but may not be on disk yet; cannot sync the folder of", target,
          errnoValue)
{
}

mode_t narrowedByUmask(mode_t mode)
{
    // Read, not set and restored: umask() would change it for every thread for a moment.
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(status);
    }
    return mode & ~mask & 07777;
}

std::optional<std::string> atomicWriteTarget(std::string_view fileName)
{
    static constexpr std::string_view marker = ".tmp-";
    constexpr std::size_t suffix = 12;
    if (fileName.size() < 1 + marker.size() + suffix + 1 || fileName.front() != '.')
        return std::nullopt;
    const std::string_view hex = fileName.substr(fileName.size() - suffix);
    for (const char c : hex)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    const std::string_view rest = fileName.substr(0, fileName.size() - suffix);
    if (rest.substr(rest.size() - marker.size()) != marker)
        return std::nullopt;
    return std::string(rest.substr(1, rest.size() - marker.size() - 1));
}

bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    throw FileError("Cannot move " + from.string() + " to", to, errno);
}

}  // namespace glyphory
