#pragma once
// The mounted file systems and what the storage code asks about them: which mount holds a
// path, which volume a mount is, and how much room is left on it.
//
// MountTable is the seam: SystemMountTable reads /proc/self/mountinfo (of this process's mount
// namespace) once per change of the table (the kernel marks the open file after every mount or
// unmount) and asks statvfs and /dev/disk for the rest; tests hand in a table of their own.
// Implementations may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

// One line of the mount table, reduced to what the storage code needs.
struct MountEntry {
    std::string mountPoint; // unescaped, absolute
    std::string fileSystem; // "ext4", "vfat", "tmpfs" …
    std::string device; // the kernel's "major:minor" of the mounted file system
    std::string source; // "/dev/sdb1", "tmpfs" … as the table names it
    bool operator==(const MountEntry&) const = default;
};

// The lines of a mountinfo text, in table order; malformed lines are left out.
std::vector<MountEntry> parseMountInfo(std::string_view text);

// The mount whose mount point is the longest prefix of `resolvedPath`, piece by piece
// ("/mnt/Drive" does not hold "/mnt/Drive2"); of equal mount points the later line (mounted on
// top) wins. `resolvedPath` is absolute and free of symbolic links (resolvedFolderPath).
std::optional<MountEntry> mountOf(std::string_view resolvedPath, const std::vector<MountEntry>& mounts);

// The same straight from a mountinfo text, building only the winning entry.
std::optional<MountEntry> mountOfInText(std::string_view text, std::string_view resolvedPath);

// Whether `folder` is `path` or lies above it, piece by piece; both absolute and normal.
bool isPathPrefix(std::string_view folder, std::string_view path);

// `path` made absolute with every symbolic link resolved; the part below the deepest folder
// that exists is appended as written (normalised), so a missing folder still has an answer.
std::filesystem::path resolvedFolderPath(const std::filesystem::path& path);

class MountTable {
public:
    virtual ~MountTable() = default;

    // The mounts now, in table order.
    virtual std::vector<MountEntry> mounts() const = 0;
    // The stable id of a mount's volume: "uuid <file system UUID>" when the system lists one
    // (a device name may change from one plug-in to the next; the UUID does not), else
    // "dev <major:minor>", followed by " born <s>.<ns>" when the file system keeps the birth
    // time of its root folder (device numbers of tmpfs and the like are reused).
    virtual std::string volumeId(const MountEntry& entry) const = 0;
    // Whether `entry` is the volume a recorded volumeId names; cheaper than volumeId().
    virtual bool holdsVolume(const MountEntry& entry, std::string_view volumeId) const = 0;
    // Bytes an ordinary writer may still use on the file system holding `existingPath` (what
    // `df --output=avail` shows); none when the system cannot say.
    virtual std::optional<std::int64_t> availableBytes(const std::filesystem::path& existingPath) const = 0;
    // The name of the volume holding `existingPath` for messages: its label, else the last name
    // of its mount point; none for the root file system without a label.
    virtual std::optional<std::string> volumeName(const std::filesystem::path& existingPath) const = 0;

    // The mount holding `resolvedPath` now (the rule of glyphory::mountOf over mounts()).
    virtual std::optional<MountEntry> mountOf(const std::filesystem::path& resolvedPath) const;

    // The live table of this process; one instance for the run.
    static MountTable& system();
};

// The table is kept as last read and read again after the kernel marks a change, so a drive test
// costs a poll and a scan, not a read and parse of the whole table. A yes of holdsVolume is kept
// until the table changes.
class SystemMountTable final : public MountTable {
public:
    std::vector<MountEntry> mounts() const override;
    std::optional<MountEntry> mountOf(const std::filesystem::path& resolvedPath) const override;
    // The answer from a fresh read of the table text, to check the kept table against.
    static std::optional<MountEntry> mountOfFromTable(const std::filesystem::path& resolvedPath);
    std::string volumeId(const MountEntry& entry) const override;
    bool holdsVolume(const MountEntry& entry, std::string_view volumeId) const override;
    std::optional<std::int64_t> availableBytes(const std::filesystem::path& existingPath) const override;
    std::optional<std::string> volumeName(const std::filesystem::path& existingPath) const override;
};

} // namespace glyphory
