/*
 * Takes and probes non-blocking flock locks on one file in the lessons folder. Both forMove and
 * forWork go through take, which answers none on a conflicting holder, a hold with descriptor -1
 * when locking fails otherwise, and else a hold owning the open descriptor. Closing that
 * descriptor, on destruction or assignment, releases the lock.
 */
#include "core/storage/LessonMoveLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace glyphory {

std::optional<LessonMoveLock> LessonMoveLock::take(const std::filesystem::path& folder, bool exclusive)
{
    const std::filesystem::path file = folder / fileName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return LessonMoveLock(-1);
    int rc;
    do
        rc = ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // errno is read before close, which may overwrite it.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        if (held)
            return std::nullopt;
        return LessonMoveLock(-1);
    }
    return LessonMoveLock(fd);
}

std::optional<LessonMoveLock> LessonMoveLock::forMove(const std::filesystem::path& lessonsFolder)
{
    return take(lessonsFolder, true);
}

std::optional<LessonMoveLock> LessonMoveLock::forWork(const std::filesystem::path& lessonsFolder)
{
    return take(lessonsFolder, false);
}

bool LessonMoveLock::moveRunning(const std::filesystem::path& lessonsFolder)
{
    // Probing must not leave a file behind in a folder that has none yet.
    const std::filesystem::path file = lessonsFolder / fileName;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A shared try conflicts only with an exclusive holder, so work holding the lock shared
    // answers false. A lock gained here ends with the close below.
    int rc;
    do
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    const bool held = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

LessonMoveLock::LessonMoveLock(LessonMoveLock&& other) noexcept
    : m_fd(other.m_fd)
{
    // Without the -1 the moved-from object's destructor would close the descriptor and drop the
    // lock.
    other.m_fd = -1;
}

LessonMoveLock& LessonMoveLock::operator=(LessonMoveLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

LessonMoveLock::~LessonMoveLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace glyphory
