#include "core/storage/KernelMountQuery.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace glyphory {

namespace {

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

} // namespace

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
    if ((reply->mask & needed) != needed) {
        // A kernel that does not name sources (before 6.11): the table text has them.
        statmountUsable = false;
        return std::nullopt;
    }
    if (reply->size > capacity || reply->size < sizeof(statmount_abi::Reply))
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

} // namespace glyphory
