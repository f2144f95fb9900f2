/*
 * Resolves the lessons and exports folders from the settings and decides whether the drive under a
 * folder is the expected one. rememberFolder stores an anchor, the resolved path plus the drive's
 * identity, under the folder's standardized path. isDriveConnected later picks the nearest anchor
 * and compares its identity with the mount that holds the folder now. restoreBookmarkedAccess adds
 * anchors for drives that turned up at another mount point, so that this comparison succeeds there
 * too.
 */
#include "core/storage/MacStoragePaths.h"

#include <QStandardPaths>
#include <QString>

#include <mutex>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRemovableRoots[] = { "/media", "/run/media", "/mnt" };

// Guards the read-change-write of "macFolderBookmarks" by its two writers.
std::mutex& anchorWriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string withoutTrailingSeparators(std::string path)
{
    // The size test keeps the root itself: "/mnt/usb//" becomes "/mnt/usb", while "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The anchor recorded for `folder` or the nearest folder above it, looked up by the folder's
// path as given and as resolved.
std::optional<FolderAnchor> recordedAnchor(
    const std::string& standardized, const std::string& resolved, const std::map<std::string, Bytes>& anchors)
{
    const std::string* bestKey = nullptr;
    const Bytes* best = nullptr;
    for (const auto& [key, data] : anchors) {
        // The longest matching key is the nearest folder: for "/mnt/usb/lessons", the key
        // "/mnt/usb" wins over "/mnt".
        if ((isPathPrefix(key, standardized) || isPathPrefix(key, resolved))
            && (!bestKey || key.size() > bestKey->size())) {
            bestKey = &key;
            best = &data;
        }
    }
    if (!best)
        return std::nullopt;
    // If the nearest anchor cannot be decoded the answer is none, with no fallback to a folder
    // further up; the drive test then runs without a recorded identity.
    return FolderAnchor::decode(*best);
}

} // namespace

std::string MacStoragePaths::standardizedPath(const fs::path& folder)
{
    std::error_code ec;
    // Purely textual apart from the current folder: "/a/b/../c/" becomes "/a/c", and symbolic
    // links are not followed.
    return withoutTrailingSeparators(fs::absolute(folder, ec).lexically_normal().string());
}

fs::path MacStoragePaths::moviesFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty())
        return fs::path(videos.toStdString());
    return fs::path(QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString()) / "Videos";
}

fs::path MacStoragePaths::lessonsFolder(const Defaults& defaults)
{
    if (const auto chosen = defaults.macLessonsFolder())
        return fs::path(*chosen);
    return moviesFolder() / "GlyphoryStudio";
}

fs::path MacStoragePaths::exportsFolder(const Defaults& defaults)
{
    if (const auto chosen = defaults.macExportsFolder())
        return fs::path(*chosen);
    return lessonsFolder(defaults) / "Exports";
}

std::vector<fs::path> MacStoragePaths::lessonRoots(const Defaults& defaults)
{
    const fs::path lessons = lessonsFolder(defaults);
    const auto destination = defaults.macLessonMigrationDestination();
    // Compared without trailing separators, so "/mnt/a/" and "/mnt/a" do not list the same folder
    // twice.
    if (!destination
        || withoutTrailingSeparators(*destination) == withoutTrailingSeparators(lessons.string()))
        return { lessons };
    return { lessons, fs::path(*destination) };
}

std::optional<FolderAnchor> MacStoragePaths::anchorOf(const fs::path& folder, const MountTable& table)
{
    const fs::path resolved = resolvedFolderPath(folder);
    const auto mount = table.mountOf(resolved);
    if (!mount)
        return std::nullopt;
    return FolderAnchor { resolved.string(),
        DriveIdentity { mount->mountPoint, mount->fileSystem, table.volumeId(*mount) } };
}

void MacStoragePaths::rememberFolder(const fs::path& folder, Defaults& defaults, const MountTable& table)
{
    const auto anchor = anchorOf(folder, table);
    if (!anchor)
        return;
    // The map is read again under the lock and written back whole; without the lock, two writers
    // could each drop the other's new entry.
    std::lock_guard lock(anchorWriteMutex());
    auto anchors = defaults.macFolderBookmarks();
    anchors[standardizedPath(folder)] = anchor->encoded();
    defaults.setMacFolderBookmarks(anchors);
}

void MacStoragePaths::restoreBookmarkedAccess(Defaults& defaults, const MountTable& table)
{
    const auto mounts = table.mounts();
    for (const auto& [key, data] : defaults.macFolderBookmarks()) {
        const auto anchor = FolderAnchor::decode(data);
        if (!anchor)
            continue;
        const DriveIdentity& drive = anchor->drive;
        const auto holds = [&](const MountEntry& m) {
            return m.fileSystem == drive.fileSystem && table.holdsVolume(m, drive.volumeId);
        };
        // The top mount at the recorded mount point is still the recorded drive: nothing to do.
        const MountEntry* atRecorded = nullptr;
        // Runs to the end without a break, so the last entry at that mount point is the one
        // tested.
        for (const auto& m : mounts)
            if (m.mountPoint == drive.mountPoint)
                atRecorded = &m;
        if (atRecorded && holds(*atRecorded))
            continue;
        // Mounted elsewhere now (a second drive of the same name took the mount point, say): the
        // folder lies at the same place below the new mount point.
        const MountEntry* moved = nullptr;
        for (const auto& m : mounts)
            if (m.mountPoint != drive.mountPoint && holds(m))
                moved = &m;
        // Rebasing works only for a folder at or below the recorded mount point; other anchors are
        // left as they are.
        if (!moved || !isPathPrefix(drive.mountPoint, anchor->folder))
            continue;
        const fs::path below = fs::path(anchor->folder).lexically_relative(drive.mountPoint);
        // A folder "/media/u/USB/Lessons" recorded under "/media/u/USB" becomes
        // "/media/u/USB1/Lessons" when the drive is now at "/media/u/USB1". If the folder was the
        // mount point itself, the relative path is "." and the new mount point is taken alone.
        const fs::path now
            = below.empty() || below == "." ? fs::path(moved->mountPoint) : moved->mountPoint / below;
        const auto fresh = anchorOf(now, table);
        if (!fresh)
            continue;
        std::lock_guard lock(anchorWriteMutex());
        // Fetched again under the lock, since the store may have changed after the loop began.
        auto anchors = defaults.macFolderBookmarks();
        anchors[standardizedPath(now)] = fresh->encoded();
        defaults.setMacFolderBookmarks(anchors);
    }
}

bool MacStoragePaths::isDriveConnected(
    const fs::path& resolvedPath, const MountTable& table, const std::optional<DriveIdentity>& recorded)
{
    const std::string& path = resolvedPath.native();
    const auto mount = table.mountOf(resolvedPath);
    for (const std::string_view root : kRemovableRoots) {
        if (path != root && isPathPrefix(root, path)) {
            // With the drive at "/media/u/USB" gone, "/media/u/USB/Lessons" falls to the mount
            // "/", which does not lie under "/media", so the answer is false. A mount exactly at
            // the root is refused as well.
            if (!mount || mount->mountPoint == root || !isPathPrefix(root, mount->mountPoint))
                return false;
            break;
        }
    }
    // With no recorded identity, passing the removable-root test is enough.
    if (!recorded)
        return true;
    // All three must agree, so a different volume mounted at the recorded mount point does not
    // count as the recorded drive.
    return mount && mount->mountPoint == recorded->mountPoint && mount->fileSystem == recorded->fileSystem
        && table.holdsVolume(*mount, recorded->volumeId);
}

bool MacStoragePaths::isDriveConnected(
    const fs::path& folder, const Defaults& defaults, const MountTable& table)
{
    const fs::path resolved = resolvedFolderPath(folder);
    const auto anchors = defaults.macFolderBookmarks();
    std::optional<DriveIdentity> recorded;
    if (!anchors.empty()) {
        if (const auto anchor = recordedAnchor(standardizedPath(folder), resolved.string(), anchors))
            recorded = anchor->drive;
    }
    return isDriveConnected(resolved, table, recorded);
}

void MacStoragePaths::requireDriveConnected(
    const fs::path& folder, std::string_view label, const Defaults& defaults, const MountTable& table)
{
    if (!isDriveConnected(folder, defaults, table))
        throw StorageError(std::string(label) + " drive not connected: " + folder.string());
}

} // namespace glyphory
