#include "core/storage/MountTable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

// Mount points in mountinfo escape space, tab, newline and backslash as octal ("\040").
std::string unescapeOctal(std::string_view field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2])
            && octal(field[i + 3])) {
            out.push_back(static_cast<char>(
                ((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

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

// The kernel's own answer for one mount (statmount, Linux 6.8 and later; the sources of the
// file systems since 6.11), so that a drive test need not read and scan the whole table. The
// request and reply layouts are the kernel's, declared here because the system headers of
// older releases lack them.
namespace statmount_abi {
constexpr long syscallNumber = 457; // the same on every architecture of the unified table
constexpr unsigned int uniqueMountId = 0x4000; // STATX_MNT_ID_UNIQUE
constexpr std::uint64_t superBlockBasic = 0x1;
constexpr std::uint64_t mountPoint = 0x10;
constexpr std::uint64_t fileSystemType = 0x20;
constexpr std::uint64_t superBlockSource = 0x200;

struct Request {
    std::uint32_t size;
    std::uint32_t spare;
    std::uint64_t mountId;
    std::uint64_t param;
};

struct Reply {
    std::uint32_t size;
    std::uint32_t mountOptions;
    std::uint64_t mask;
    std::uint32_t deviceMajor;
    std::uint32_t deviceMinor;
    std::uint64_t magic;
    std::uint32_t flags;
    std::uint32_t fileSystemType; // offset into the strings
    std::uint64_t mountId;
    std::uint64_t parentId;
    std::uint32_t oldMountId;
    std::uint32_t oldParentId;
    std::uint64_t attributes;
    std::uint64_t propagation;
    std::uint64_t peerGroup;
    std::uint64_t master;
    std::uint64_t propagateFrom;
    std::uint32_t mountRoot;
    std::uint32_t mountPoint; // offset into the strings
    std::uint64_t namespaceId;
    std::uint32_t subtype;
    std::uint32_t source; // offset into the strings
    std::uint64_t spare[48];
    // the strings follow
};
static_assert(offsetof(Reply, mountPoint) == 108 && offsetof(Reply, source) == 124 && sizeof(Reply) == 512);
} // namespace statmount_abi

// False once the kernel has shown that it cannot answer (too old, or not allowed here).
std::atomic<bool> statmountUsable { true };

// The mount holding `resolvedPath` as the kernel sees it; none when it cannot say, and the
// caller reads the table instead.
std::optional<MountEntry> kernelMountOf(const std::string& resolvedPath)
{
    if (!statmountUsable.load(std::memory_order_relaxed))
        return std::nullopt;
    // The nearest existing folder: a missing tail cannot hold a mount point.
    std::string path = resolvedPath;
    struct statx st { };
    for (;;) {
        if (::statx(AT_FDCWD, path.c_str(), AT_NO_AUTOMOUNT, statmount_abi::uniqueMountId, &st) == 0)
            break;
        if ((errno != ENOENT && errno != ENOTDIR) || path == "/")
            return std::nullopt;
        const auto slash = path.rfind('/');
        path.resize(slash == 0 ? 1 : slash);
    }
    if (!(st.stx_mask & statmount_abi::uniqueMountId)) {
        statmountUsable = false;
        return std::nullopt;
    }
    thread_local std::vector<std::uint64_t> buffer(1024); // 8 KiB, kept aligned for the reply
    const statmount_abi::Request request { sizeof(statmount_abi::Request), 0, st.stx_mnt_id,
        statmount_abi::superBlockBasic | statmount_abi::mountPoint | statmount_abi::fileSystemType
            | statmount_abi::superBlockSource };
    for (;;) {
        const long rc
            = ::syscall(statmount_abi::syscallNumber, &request, buffer.data(), buffer.size() * 8, 0);
        if (rc == 0)
            break;
        if (errno == EOVERFLOW && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (errno == ENOSYS || errno == EPERM || errno == EINVAL)
            statmountUsable = false;
        return std::nullopt;
    }
    const auto* reply = reinterpret_cast<const statmount_abi::Reply*>(buffer.data());
    constexpr std::uint64_t needed = statmount_abi::superBlockBasic | statmount_abi::mountPoint
        | statmount_abi::fileSystemType | statmount_abi::superBlockSource;
    const std::size_t capacity = buffer.size() * 8;
    if ((reply->mask & needed) != needed || reply->size > capacity
        || reply->size < sizeof(statmount_abi::Reply))
        return std::nullopt;
    const char* strings = reinterpret_cast<const char*>(buffer.data()) + sizeof(statmount_abi::Reply);
    const std::size_t room = reply->size - sizeof(statmount_abi::Reply);
    const auto text = [&](std::uint32_t offset) -> std::optional<std::string> {
        if (offset >= room)
            return std::nullopt;
        const std::size_t length = ::strnlen(strings + offset, room - offset);
        if (offset + length >= room)
            return std::nullopt;
        return std::string(strings + offset, length);
    };
    const auto point = text(reply->mountPoint);
    const auto type = text(reply->fileSystemType);
    const auto source = text(reply->source);
    if (!point || !type || !source || point->empty() || point->front() != '/')
        return std::nullopt;
    return MountEntry { *point, *type,
        std::to_string(reply->deviceMajor) + ":" + std::to_string(reply->deviceMinor), *source };
}

// The mount table's text, read afresh into a buffer of the calling thread that keeps its room
// between calls (the text itself is never reused).
std::string_view readMountInfo()
{
    thread_local std::string buffer;
    readProcFile("/proc/self/mountinfo", buffer);
    return buffer;
}

} // namespace

namespace {

// The fields of one mountinfo line the storage code reads, still escaped.
// Each line: id parent major:minor root mount-point options [optional…] - fstype source super-options
struct RawMount {
    std::string_view device;
    std::string_view mountPoint;
    std::string_view fileSystem;
    std::string_view source;
};

std::string_view nextField(std::string_view& line)
{
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const auto stop = line.find(' ');
    const std::string_view field = line.substr(0, stop);
    line = stop == std::string_view::npos ? std::string_view() : line.substr(stop);
    return field;
}

bool splitLine(std::string_view line, RawMount& out)
{
    std::string_view f[6];
    for (auto& field : f) {
        field = nextField(line);
        if (field.empty())
            return false;
    }
    out.device = f[2];
    out.mountPoint = f[4];
    // f[5] holds the options; optional fields follow up to the lone "-".
    for (std::string_view field = nextField(line); field != "-"; field = nextField(line))
        if (field.empty())
            return false;
    out.fileSystem = nextField(line);
    out.source = nextField(line);
    return !out.fileSystem.empty() && !out.source.empty() && out.mountPoint.front() == '/';
}

MountEntry toEntry(const RawMount& raw)
{
    return MountEntry { unescapeOctal(raw.mountPoint), std::string(raw.fileSystem), std::string(raw.device),
        unescapeOctal(raw.source) };
}

template<typename F> void forEachLine(std::string_view text, F&& f)
{
    RawMount raw;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (splitLine(line, raw))
            f(raw);
    }
}

} // namespace

std::vector<MountEntry> parseMountInfo(std::string_view text)
{
    std::vector<MountEntry> mounts;
    forEachLine(text, [&](const RawMount& raw) { mounts.push_back(toEntry(raw)); });
    return mounts;
}

std::optional<MountEntry> mountOfInText(std::string_view text, std::string_view resolvedPath)
{
    // Only the winning line is turned into an entry: this runs for every upload chunk.
    RawMount best;
    std::size_t bestLength = 0;
    bool found = false;
    std::string unescaped;
    forEachLine(text, [&](const RawMount& raw) {
        std::string_view mountPoint = raw.mountPoint;
        if (mountPoint.find('\\') != std::string_view::npos) {
            unescaped = unescapeOctal(mountPoint);
            mountPoint = unescaped;
        }
        // A later line over the same mount point is mounted on top of the earlier one.
        if (isPathPrefix(mountPoint, resolvedPath) && (!found || mountPoint.size() >= bestLength)) {
            best = raw;
            bestLength = mountPoint.size();
            found = true;
        }
    });
    if (!found)
        return std::nullopt;
    return toEntry(best);
}

bool isPathPrefix(std::string_view folder, std::string_view path)
{
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    if (!folder.empty() && folder.back() == '/')
        folder.remove_suffix(1);
    return path.size() >= folder.size() && path.substr(0, folder.size()) == folder
        && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::optional<MountEntry> mountOf(std::string_view resolvedPath, const std::vector<MountEntry>& mounts)
{
    const MountEntry* best = nullptr;
    for (const auto& m : mounts) {
        // A later line over the same mount point is mounted on top of the earlier one.
        if (isPathPrefix(m.mountPoint, resolvedPath)
            && (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

fs::path resolvedFolderPath(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    fs::path existing = absolute;
    fs::path rest;
    for (;;) {
        char buffer[PATH_MAX];
        if (::realpath(existing.c_str(), buffer) != nullptr) {
            fs::path out(buffer);
            if (!rest.empty())
                out = (out / rest).lexically_normal();
            return out;
        }
        if (!existing.has_relative_path())
            return absolute;
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
}

std::optional<MountEntry> MountTable::mountOf(const fs::path& resolvedPath) const
{
    return glyphory::mountOf(resolvedPath.native(), mounts());
}

std::optional<MountEntry> SystemMountTable::mountOf(const fs::path& resolvedPath) const
{
    if (auto mount = kernelMountOf(resolvedPath.native()))
        return mount;
    return mountOfInText(readMountInfo(), resolvedPath.native());
}

std::optional<MountEntry> SystemMountTable::mountOfFromTable(const fs::path& resolvedPath)
{
    return mountOfInText(readMountInfo(), resolvedPath.native());
}

MountTable& MountTable::system()
{
    static SystemMountTable table;
    return table;
}

std::vector<MountEntry> SystemMountTable::mounts() const
{
    return parseMountInfo(readMountInfo());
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
