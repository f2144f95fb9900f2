#pragma once
// The advisory lock on a lesson bundle that keeps processes apart: the readers of the three
// documents hold it shared, every writer holds it exclusive while it commits. It is an flock()
// on the bundle's folder, so the desktop application and the command-line tools honour it alike,
// and the kernel drops it when a process dies (a killed save leaves no stale lock).
//
// Threads: within one process the bundle's write lock already orders readers and writers; this
// lock is taken only under it, so two threads of one process never wait on each other here. A
// thread that already holds the lock of a bundle (a save inside an update) takes it again for
// free.
//
// A folder that cannot be opened or a file system without flock() leaves the lock untaken; the
// operation then goes on and meets the folder's own error, or runs as before (one process).

#include "core/support/AtomicFile.h"

#include <filesystem>

namespace glyphory {

class BundleLock {
public:
    enum class Mode { shared, exclusive };

    // Waits until the lock is granted (or cannot be had, see above).
    BundleLock(const std::filesystem::path& bundle, Mode mode);
    ~BundleLock();
    BundleLock(const BundleLock&) = delete;
    BundleLock& operator=(const BundleLock&) = delete;

private:
    std::filesystem::path m_key;
    FileDescriptor m_folder; // -1 when nested or untaken
    bool m_nested = false;
};

} // namespace glyphory
