#pragma once
// Where lessons live on this computer, and whether the drive that holds a folder is there.
//
// A folder's drive is the mount whose mount point is the longest prefix (piece by piece) of the
// folder's resolved path in /proc/self/mountinfo. A drive counts as not connected when
//   - the folder has a recorded drive identity ("macFolderBookmarks", keyed by the folder's path)
//     and that identity is not mounted at the recorded mount point now, or
//   - without a record, the folder lies under a removable-media root ("/media", "/run/media",
//     "/mnt") and no drive is mounted below that root on its path (the drive was unplugged and
//     the path now falls through to the folder that held its mount point).
// Every other folder counts as connected; nothing checks that the folder exists.
//
// All functions are static, take no lock of their own and may be called from any thread.
// Nothing is cached: every call reads the settings and the mount table again.

#include "core/support/Base64.h"
#include "core/support/Defaults.h"
#include "core/support/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

// What identifies one mounted drive: where it is mounted, its file system and its volume id
// (the file system's UUID when the system lists one, else the kernel's device number).
struct DriveIdentity {
    std::string mountPoint;
    std::string fileSystem;
    std::string volumeId;

    // The form kept in "macFolderBookmarks"; decode() gives none for anything else.
    Bytes encoded() const;
    static std::optional<DriveIdentity> decode(const Bytes& data);

    bool operator==(const DriveIdentity&) const = default;
};

// One line of the mount table, already reduced to what the drive rule needs.
struct MountEntry {
    std::string mountPoint;
    std::string fileSystem;
    std::string volumeId;
    bool operator==(const MountEntry&) const = default;
};

// The error of the drive check: "<label> drive not connected: <path>".
class StorageError : public Error {
public:
    explicit StorageError(const std::string& sentence)
        : Error(sentence)
    { }
};

class MacStoragePaths {
public:
    static constexpr std::string_view lessonsFolderKey = "macLessonsFolder";

    // The lessons folder: "macLessonsFolder" when set (the text used as it is), otherwise
    // "GlyphoryStudio" inside the user's videos folder. Never fails; creates nothing.
    static std::filesystem::path lessonsFolder(const Defaults& defaults = Defaults::standard());
    // The user's videos folder (XDG_VIDEOS_DIR, or "Videos" in the home folder).
    static std::filesystem::path moviesFolder();

    // The drive rule above against the live mount table and the recorded identities.
    static bool isDriveConnected(
        const std::filesystem::path& folder, const Defaults& defaults = Defaults::standard());
    // Throws StorageError "<label> drive not connected: <folder as given>" when not connected.
    static void requireDriveConnected(const std::filesystem::path& folder, std::string_view label,
        const Defaults& defaults = Defaults::standard());

    // The identity of the drive holding `path` now (for recording when a folder is chosen).
    static std::optional<DriveIdentity> currentDrive(const std::filesystem::path& path);

    // The pieces of the rule, apart from the system, so that they can be checked with any table.
    static std::vector<MountEntry> parseMountInfo(std::string_view text);
    static std::optional<MountEntry> mountOf(
        const std::filesystem::path& resolvedPath, const std::vector<MountEntry>& mounts);
    static bool isDriveConnected(const std::filesystem::path& resolvedPath,
        const std::vector<MountEntry>& mounts, const std::optional<DriveIdentity>& recorded);
};

} // namespace glyphory
