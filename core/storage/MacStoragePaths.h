#pragma once
// Where lessons and exported videos live on this computer, what is remembered about folders
// the user chose, and whether the drive that holds a folder is there.
//
// The drive rule. A folder's drive is the mount whose mount point is the longest prefix (piece by
// piece) of the folder's resolved path. The folder's drive counts as connected unless
//   - the folder lies under a removable-media root ("/media", "/run/media", "/mnt") and that mount
//     is not strictly below the root: the drive was unplugged, and the path now falls through to
//     the folder that held its mount point, or to the root's own file system (the system disk,
//     the /run tmpfs) — writing there would silently fill the wrong disk; or
//   - an anchor was recorded for the folder or a folder above it (the nearest one counts) and
//     its drive identity is not what is mounted at that longest prefix now.
// Nothing checks that the folder exists.
//
// All functions are static and may be called from any thread. Nothing is cached: every call
// reads the settings and the mount table again. The two writers of the anchors
// (rememberFolder, restoreBookmarkedAccess) take one process-wide lock for their
// read-change-write of the store.

#include "core/storage/FolderAnchor.h"
#include "core/storage/MountTable.h"
#include "core/support/Defaults.h"
#include "core/support/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glyphory {

// A storage failure whose what() is the user-facing sentence ("Lesson drive not connected: …",
// the moving refusal, and the sentences other storage code gives it).
class StorageError : public Error {
public:
    explicit StorageError(const std::string& sentence)
        : Error(sentence)
    { }
};

class MacStoragePaths {
public:
    static constexpr std::string_view lessonsFolderKey = "macLessonsFolder";
    static constexpr std::string_view exportsFolderKey = "macExportsFolder";
    static constexpr std::string_view migrationDestinationKey = "macLessonMigrationDestination";

    // The lessons folder: "macLessonsFolder" when set (the text used as it is), otherwise
    // "GlyphoryStudio" inside the user's videos folder. Never fails; creates nothing.
    static std::filesystem::path lessonsFolder(const Defaults& defaults);
    // The user's videos folder (XDG_VIDEOS_DIR, or "Videos" in the home folder).
    static std::filesystem::path moviesFolder();
    // "macExportsFolder" when set, otherwise "Exports" inside the current lessons folder (so it
    // follows the lessons folder unless chosen explicitly).
    static std::filesystem::path exportsFolder(const Defaults& defaults);
    // The folders library lessons may lie in: the lessons folder, then the destination of an
    // unfinished move when there is one and it is another folder.
    static std::vector<std::filesystem::path> lessonRoots(const Defaults& defaults);

    // Records the anchor of a folder the user chose, keyed by its standardized path (replacing
    // an older one). A folder whose drive cannot be read is not recorded; nothing is reported.
    static void rememberFolder(
        const std::filesystem::path& folder, Defaults& defaults, const MountTable& table);
    // Looks at every recorded anchor: one whose drive is now mounted at another mount point gains
    // a fresh entry under the folder's new path (the old entry stays). Unreadable anchors are
    // skipped. Whoever wires the desktop's services runs it once at start-up, before the
    // folders are first read (DesktopServices does; so do glyphoryctl's library commands).
    static void restoreBookmarkedAccess(Defaults& defaults, const MountTable& table);

    // The drive rule above against the live mount table and the recorded anchors.
    static bool isDriveConnected(
        const std::filesystem::path& folder, const Defaults& defaults, const MountTable& table);
    // Throws StorageError "<label> drive not connected: <folder as given>" when not connected.
    // The labels: "Lesson" (lessons folder, staging, bundles, a move's destination), "Export".
    static void requireDriveConnected(const std::filesystem::path& folder, std::string_view label,
        const Defaults& defaults, const MountTable& table);

    // The anchor `folder` would get now, or none when no mount holds it.
    static std::optional<FolderAnchor> anchorOf(const std::filesystem::path& folder, const MountTable& table);
    // The rule itself, for a resolved path and the recorded drive (if any).
    static bool isDriveConnected(const std::filesystem::path& resolvedPath, const MountTable& table,
        const std::optional<DriveIdentity>& recorded);
    // The key of a folder in "macFolderBookmarks": absolute, normalised, no trailing separator.
    static std::string standardizedPath(const std::filesystem::path& folder);
};

} // namespace glyphory
