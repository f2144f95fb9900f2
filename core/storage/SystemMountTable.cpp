#include "core/storage/MountTable.h"

#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>
#include <set>

#include <poll.h>
#include <pthread.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// udev names links in /dev/disk/by-label with "\x20" for a space and the like.
std::string unescapeHex(std::string_view name)
{
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0
            && hex(name[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
            i += 3;
            continue;
        }
        out.push_back(name[i]);
    }
    return out;
}

std::optional<dev_t> parseDevice(std::string_view device)
{
    const auto colon = device.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == device.size())
        return std::nullopt;
    unsigned long major = 0;
    unsigned long minor = 0;
    for (std::size_t i = 0; i < device.size(); ++i) {
        if (i == colon)
            continue;
        const char c = device[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        unsigned long& part = i < colon ? major : minor;
        if (part > (std::numeric_limits<unsigned int>::max() - 9) / 10)
            return std::nullopt;
        part = part * 10 + static_cast<unsigned long>(c - '0');
    }
    return makedev(major, minor);
}

// The device numbers a mount may be known by: the table's own and, for a block device source,
// the device node's (they differ for file systems such as btrfs that report an anonymous one).
bool isDevice(const MountEntry& entry, dev_t device)
{
    if (const auto own = parseDevice(entry.device); own && *own == device)
        return true;
    struct stat st { };
    return entry.source.rfind("/dev/", 0) == 0 && ::stat(entry.source.c_str(), &st) == 0
        && S_ISBLK(st.st_mode) && st.st_rdev == device;
}

// The name in `folder` (a /dev/disk/by-… folder) whose device is `entry`'s, or none.
std::optional<std::string> diskLinkName(const char* folder, const MountEntry& entry)
{
    DIR* dir = ::opendir(folder);
    if (!dir)
        return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st { };
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode)
            && isDevice(entry, st.st_rdev)) {
            found = e->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// When the root folder of the file system mounted at `mountPoint` was made ("<s>.<ns>"), or empty
// when the file system does not keep it. Two tmpfs or ext4 instances that happened to get the
// same device number still differ here.
std::string rootBirth(const std::string& mountPoint)
{
    struct statx st { };
    if (::statx(AT_FDCWD, mountPoint.c_str(), AT_NO_AUTOMOUNT, STATX_BTIME, &st) != 0
        || !(st.stx_mask & STATX_BTIME) || (st.stx_btime.tv_sec == 0 && st.stx_btime.tv_nsec == 0))
        return {};
    return std::to_string(st.stx_btime.tv_sec) + "." + std::to_string(st.stx_btime.tv_nsec);
}

// The whole of a /proc file (whose size stat does not tell) into `text`, which is emptied first;
// empty when unreadable.
void readProcFile(const char* path, std::string& text)
{
    text.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t used = 0;
    for (;;) {
        if (text.size() < used + 16384)
            text.resize(used + 16384);
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    ::close(fd);
}

// The mount table's text, read afresh into a buffer of the calling thread that keeps its room
// between calls (the text itself is never reused).
std::string_view readMountInfo()
{
    thread_local std::string buffer;
    readProcFile("/proc/self/mountinfo", buffer);
    return buffer;
}

// The table as last read, read again only when it changed: the kernel marks an open
// /proc/self/mountinfo with POLLPRI after every mount or unmount, and a poll that sees the mark
// clears it. A forked child would share the mark with its parent through the inherited
// descriptor, so a fork makes the child open its own (told by an atfork handler, not by a
// getpid per call: a system call costs microseconds here). The process's mount namespace is the
// one it had when the table was first read (this program never changes it in process; the
// tests that need another one run the program anew under unshare).
class CachedTable {
public:
    struct Now {
        std::shared_ptr<const std::vector<MountEntry>> mounts;
        std::uint64_t generation = 0;
    };

    CachedTable()
    {
        ::pthread_atfork(nullptr, nullptr, [] { forked().store(true); });
    }

    Now now()
    {
        const std::lock_guard lock(m_lock);
        bool changed = !m_mounts;
        if (forked().exchange(false) && m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_fd < 0) {
            m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            changed = true;
        }
        if (m_fd < 0) {
            changed = true; // nothing to watch: read every time
        } else {
            pollfd watch { m_fd, POLLPRI, 0 };
            if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR)))
                changed = true;
        }
        if (changed) {
            m_mounts = std::make_shared<const std::vector<MountEntry>>(parseMountInfo(readMountInfo()));
            ++m_generation;
            m_held.clear();
        }
        return { m_mounts, m_generation };
    }

    // A volume test answered yes for this table; a mount change forgets it. A no is never kept,
    // since a drive's /dev/disk link may appear after its mount.
    bool heldBefore(std::uint64_t generation, const std::string& key)
    {
        const std::lock_guard lock(m_lock);
        return generation == m_generation && m_held.count(key) != 0;
    }
    void rememberHeld(std::uint64_t generation, std::string key)
    {
        const std::lock_guard lock(m_lock);
        if (generation == m_generation && m_held.size() < 64)
            m_held.insert(std::move(key));
    }

private:
    static std::atomic<bool>& forked()
    {
        static std::atomic<bool> flag { false };
        return flag;
    }

    std::mutex m_lock;
    // Guarded by m_lock:
    int m_fd = -1;
    std::shared_ptr<const std::vector<MountEntry>> m_mounts;
    std::uint64_t m_generation = 0;
    std::set<std::string> m_held;
};

CachedTable& cachedTable()
{
    static CachedTable table;
    return table;
}

bool holdsVolumeNow(const MountEntry& entry, std::string_view volumeId);

} // namespace

std::optional<MountEntry> SystemMountTable::mountOf(const fs::path& resolvedPath) const
{
    return glyphory::mountOf(resolvedPath.native(), *cachedTable().now().mounts);
}

std::optional<MountEntry> SystemMountTable::mountOfFromTable(const fs::path& resolvedPath)
{
    return mountOfInText(readMountInfo(), resolvedPath.native());
}

std::vector<MountEntry> SystemMountTable::mounts() const
{
    return *cachedTable().now().mounts;
}

std::string SystemMountTable::volumeId(const MountEntry& entry) const
{
    if (const auto uuid = diskLinkName("/dev/disk/by-uuid", entry))
        return "uuid " + *uuid;
    const std::string born = rootBirth(entry.mountPoint);
    return "dev " + entry.device + (born.empty() ? std::string() : " born " + born);
}

bool SystemMountTable::holdsVolume(const MountEntry& entry, std::string_view volumeId) const
{
    const std::uint64_t generation = cachedTable().now().generation;
    std::string key
        = entry.mountPoint + '\n' + entry.device + '\n' + entry.source + '\n' + std::string(volumeId);
    if (cachedTable().heldBefore(generation, key))
        return true;
    const bool held = holdsVolumeNow(entry, volumeId);
    if (held)
        cachedTable().rememberHeld(generation, std::move(key));
    return held;
}

namespace {

bool holdsVolumeNow(const MountEntry& entry, std::string_view volumeId)
{
    if (volumeId.rfind("dev ", 0) == 0) {
        const std::string_view rest = volumeId.substr(4);
        const auto born = rest.find(" born ");
        if (rest.substr(0, born) != entry.device)
            return false;
        return born == std::string_view::npos || rest.substr(born + 6) == rootBirth(entry.mountPoint);
    }
    if (volumeId.rfind("uuid ", 0) != 0)
        return false;
    const std::string_view uuid = volumeId.substr(5);
    // The recorded text comes from the settings file: a name, never a path.
    if (uuid.empty() || uuid.find('/') != std::string_view::npos || uuid == "." || uuid == "..")
        return false;
    const std::string link = "/dev/disk/by-uuid/" + std::string(uuid);
    struct stat st { };
    return ::stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && isDevice(entry, st.st_rdev);
}

} // namespace

std::optional<std::int64_t> SystemMountTable::availableBytes(const fs::path& existingPath) const
{
    struct statvfs st { };
    if (::statvfs(existingPath.c_str(), &st) != 0)
        return std::nullopt;
    const unsigned long long unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
    const unsigned long long blocks = st.f_bavail;
    constexpr auto most = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    if (unit != 0 && blocks > most / unit)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(blocks * unit);
}

std::optional<std::string> SystemMountTable::volumeName(const fs::path& existingPath) const
{
    const auto mount = mountOf(resolvedFolderPath(existingPath));
    if (!mount)
        return std::nullopt;
    if (const auto label = diskLinkName("/dev/disk/by-label", *mount))
        return unescapeHex(*label);
    if (mount->mountPoint == "/")
        return std::nullopt;
    return fs::path(mount->mountPoint).filename().string();
}

} // namespace glyphory
