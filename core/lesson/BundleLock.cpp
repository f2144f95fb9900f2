/*
 * Takes an flock() on a bundle's folder for the lifetime of one object and keeps a per-thread list
 * of the paths held. A path already on the list is not locked again, since a second open folder
 * would have its own flock() and could wait on the first. The destructor pops the last entry, so
 * locks must end on their own thread in reverse order.
 */
#include "core/lesson/BundleLock.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <vector>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

Q_LOGGING_CATEGORY(lcBundleLock, "app.glyphory.studio.lesson")

// The bundles whose lock this thread holds, innermost last.
thread_local std::vector<fs::path> t_held;

} // namespace

BundleLock::BundleLock(const fs::path& bundle, Mode mode)
    : m_key(bundle.lexically_normal())
{
    if (std::find(t_held.begin(), t_held.end(), m_key) != t_held.end()) {
        m_nested = true;
        return;
    }
    m_folder.fd = ::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folder.fd >= 0) {
        int rc;
        do
            rc = ::flock(m_folder.fd, mode == Mode::exclusive ? LOCK_EX : LOCK_SH);
        while (rc != 0 && errno == EINTR);
        // The descriptor is reset to -1 so that it is not closed a second time later.
        if (rc != 0) {
            qCDebug(lcBundleLock, "No lock on %s: %s", bundle.c_str(), std::strerror(errno));
            ::close(m_folder.fd);
            m_folder.fd = -1;
        }
    }
    // Listed even when no lock was had, so the destructor's pop finds its own entry.
    t_held.push_back(m_key);
}

BundleLock::~BundleLock()
{
    if (m_nested)
        return;
    // Closing the folder releases the lock.
    t_held.pop_back();
}

} // namespace glyphory
