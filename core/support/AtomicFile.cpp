#include "core/support/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

FileError::FileError(std::string_view what, const std::filesystem::path& path, int errnoValue)
    : Error(std::string(what) + " " + path.string() + ": " + std::strerror(errnoValue) + ".")
    , m_errno(errnoValue)
{ }

FileError::FileError(
    std::string_view what, const std::filesystem::path& path, std::string_view reason, int errnoValue)
    : Error(std::string(what) + " " + path.string() + ": " + std::string(reason) + ".")
    , m_errno(errnoValue)
{ }

FileDescriptor::~FileDescriptor()
{
    if (fd >= 0)
        ::close(fd);
}

void FileDescriptor::reset(int f)
{
    if (fd >= 0 && fd != f)
        ::close(fd);
    fd = f;
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& file)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("Cannot write", file, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::int64_t readChunks(int fd, std::span<char> buffer, const std::filesystem::path& file,
    const std::function<void(std::string_view)>& chunk)
{
    std::int64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("Cannot read", file, errno);
        }
        if (n == 0)
            return total;
        chunk(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        total += n;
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
} // namespace

void fsyncFolder(const std::filesystem::path& folder)
{
    FileDescriptor dir { ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (dir.fd < 0)
        throw FileError("Cannot open the folder", folder, errno);
    if (::fsync(dir.fd) != 0)
        throw FileError("Cannot sync the folder", folder, errno);
}

namespace {

constexpr std::string_view kTemporaryMarker = ".tmp-";
constexpr std::size_t kSuffixLength = 12;
constexpr std::size_t kNameMax = 255;

// ".<name>.tmp-<suffix>", the name cut (at a character boundary) where the whole would pass the
// file system's 255 bytes; the sweep needs only the marker and the suffix.
std::string temporaryName(const std::string& name)
{
    const std::size_t room = kNameMax - 1 - kTemporaryMarker.size() - kSuffixLength;
    std::size_t keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + name.substr(0, keep) + std::string(kTemporaryMarker) + randomSuffix();
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

} // namespace

AtomicOutputFile::AtomicOutputFile(std::filesystem::path target, mode_t mode)
    : m_target(std::move(target))
{
    const auto folder = folderOf(m_target);
    // The lock tells a sweep that this temporary is alive. A sweep that took the name between
    // the create and the lock has unlinked it (no links left): then a fresh name is taken.
    for (int attempt = 0;; ++attempt) {
        m_temporary = folder / temporaryName(m_target.filename().string());
        m_file.reset(::open(m_temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (m_file.fd < 0)
            throw FileError("Cannot create", m_temporary, errno);
        // A file system without locks has no sweep either (it takes only what it can lock).
        const bool locked = ::flock(m_file.fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
        struct stat st { };
        if (locked && ::fstat(m_file.fd, &st) == 0 && st.st_nlink > 0)
            break;
        m_file.reset();
        if (attempt == 8)
            throw FileError("Cannot create", m_temporary, EBUSY);
    }
    // open() has narrowed the mode by the umask (or the folder's default ACL); it stays so, since
    // setting it again would widen what the user asked to keep private.
}

AtomicOutputFile::~AtomicOutputFile()
{
    if (!m_placed)
        discard();
}

void AtomicOutputFile::discard() noexcept
{
    // Unlinked while the lock is still held, so no sweep can take the name in between.
    ::unlink(m_temporary.c_str());
    m_file.reset();
}

void AtomicOutputFile::write(std::string_view bytes)
{
    writeAll(m_file.fd, bytes, m_target);
}

bool AtomicOutputFile::commit(Existing existing)
{
    if (m_placed || m_file.fd < 0)
        throw FileError("Cannot write", m_target, EBADF);
    // fsync reaches the bytes of every descriptor of the file, a muxer's own included.
    if (::fsync(m_file.fd) != 0)
        throw FileError("Cannot sync", m_target, errno);
    // The descriptor (and its lock) stays open over the rename: a sweep must not take the
    // temporary once it is complete.
    if (existing == Existing::keep) {
        if (!moveFileNoReplace(m_temporary, m_target)) {
            discard();
            m_placed = true;
            return false;
        }
    } else if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        throw FileError("Cannot replace", m_target, errno);
    }
    m_placed = true;
    m_file.reset();
    try {
        fsyncFolder(folderOf(m_target));
    } catch (const FileError& e) {
        throw FileNotDurableError(m_target, e.errnoValue());
    }
    return true;
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode)
{
    AtomicOutputFile file(target, mode);
    file.write(bytes);
    file.commit();
}

void removeAtomicWriteLeftovers(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!atomicWriteTarget(it->path().filename().string()))
            continue;
        FileDescriptor file { ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) };
        // A live writer holds its lock; one that is gone holds nothing.
        if (file.fd >= 0 && ::flock(file.fd, LOCK_EX | LOCK_NB) == 0)
            ::unlink(it->path().c_str());
    }
}

FileNotDurableError::FileNotDurableError(const std::filesystem::path& target, int errnoValue)
    : FileError("The new content is in place but may not be on disk yet; cannot sync the folder of", target,
        errnoValue)
{ }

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
    constexpr std::string_view marker = kTemporaryMarker;
    constexpr std::size_t suffix = kSuffixLength;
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

bool moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    try {
        return renameNoReplace(from, to);
    } catch (const FileError& e) {
        if (e.errnoValue() != EINVAL && e.errnoValue() != ENOSYS)
            throw;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST)
            return false;
        throw FileError("Cannot move " + from.string() + " to", to, errno);
    }
    ::unlink(from.c_str());
    return true;
}

} // namespace glyphory
