#include "core/storage/MacStoragePaths.h"

#include <QStandardPaths>
#include <QString>

#include <fstream>
#include <sstream>
#include <system_error>

namespace glyphory {

namespace {

// Mount points in mountinfo escape space, tab, newline and backslash as octal ("\\040").
std::string unescapeMountField(std::string_view field)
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

// Whether `prefix` is `path` or a folder above it, compared piece by piece ("/mnt/Drive" is not
// above "/mnt/Drive2").
bool isPrefixPath(const std::filesystem::path& prefix, const std::filesystem::path& path)
{
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        if (q->empty() && std::next(q) == prefix.end())
            return true; // trailing separator
        if (p == path.end() || *p != *q)
            return false;
    }
    return true;
}

const std::filesystem::path kRemovableRoots[] = { "/media", "/run/media", "/mnt" };

std::filesystem::path resolved(const std::filesystem::path& folder)
{
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
    if (ec)
        p = std::filesystem::absolute(folder, ec).lexically_normal();
    return p;
}

// The file system UUIDs the system lists, by the device path they point at.
std::string volumeUuidOf(const std::string& source)
{
    std::error_code ec;
    const std::filesystem::path device = std::filesystem::weakly_canonical(source, ec);
    if (ec)
        return {};
    for (std::filesystem::directory_iterator it("/dev/disk/by-uuid", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code lec;
        const auto target = std::filesystem::weakly_canonical(it->path(), lec);
        if (!lec && target == device)
            return it->path().filename().string();
    }
    return {};
}

std::vector<MountEntry> systemMounts()
{
    std::ifstream in("/proc/self/mountinfo");
    std::ostringstream text;
    text << in.rdbuf();
    auto mounts = MacStoragePaths::parseMountInfo(text.str());
    // A device name ("/dev/sdb1") may change from one plug-in to the next; its UUID does not.
    for (auto& m : mounts) {
        if (m.volumeId.rfind("source ", 0) == 0) {
            const std::string uuid = volumeUuidOf(m.volumeId.substr(7));
            if (!uuid.empty())
                m.volumeId = "uuid " + uuid;
        }
    }
    return mounts;
}

std::optional<DriveIdentity> recordedDrive(
    const std::filesystem::path& folder, const std::filesystem::path& resolvedPath, const Defaults& defaults)
{
    const auto bookmarks = defaults.macFolderBookmarks();
    for (const auto& key : { folder.lexically_normal().string(), resolvedPath.string() }) {
        if (const auto it = bookmarks.find(key); it != bookmarks.end())
            return DriveIdentity::decode(it->second);
    }
    return std::nullopt;
}

} // namespace

Bytes DriveIdentity::encoded() const
{
    const std::string text = mountPoint + '\n' + fileSystem + '\n' + volumeId;
    return Bytes(text.begin(), text.end());
}

std::optional<DriveIdentity> DriveIdentity::decode(const Bytes& data)
{
    const std::string text(data.begin(), data.end());
    const auto a = text.find('\n');
    const auto b = a == std::string::npos ? a : text.find('\n', a + 1);
    if (b == std::string::npos || text.find('\n', b + 1) != std::string::npos)
        return std::nullopt;
    DriveIdentity d { text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1) };
    if (d.mountPoint.empty() || d.mountPoint.front() != '/')
        return std::nullopt;
    return d;
}

std::filesystem::path MacStoragePaths::moviesFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty())
        return std::filesystem::path(videos.toStdString());
    return std::filesystem::path(QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString())
        / "Videos";
}

std::filesystem::path MacStoragePaths::lessonsFolder(const Defaults& defaults)
{
    if (const auto chosen = defaults.macLessonsFolder())
        return std::filesystem::path(*chosen);
    return moviesFolder() / "GlyphoryStudio";
}

std::vector<MountEntry> MacStoragePaths::parseMountInfo(std::string_view text)
{
    // Each line: id parent major:minor root mount-point options [optional…] - fstype source super-options
    std::vector<MountEntry> mounts;
    std::istringstream lines { std::string(text) };
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;)
            f.push_back(w);
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        if (f.size() < 5 || dash + 2 >= f.size())
            continue;
        mounts.push_back(MountEntry { unescapeMountField(f[4]), f[dash + 1], "dev " + f[2] });
        const std::string& source = f[dash + 2];
        if (source.rfind("/dev/", 0) == 0)
            mounts.back().volumeId = "source " + source;
    }
    return mounts;
}

std::optional<MountEntry> MacStoragePaths::mountOf(
    const std::filesystem::path& resolvedPath, const std::vector<MountEntry>& mounts)
{
    std::optional<MountEntry> best;
    std::size_t bestLength = 0;
    for (const auto& m : mounts) {
        const std::filesystem::path mp(m.mountPoint);
        const std::size_t length = std::distance(mp.begin(), mp.end());
        // A later line over the same mount point is mounted on top of the earlier one.
        if (isPrefixPath(mp, resolvedPath) && (!best || length >= bestLength)) {
            best = m;
            bestLength = length;
        }
    }
    return best;
}

bool MacStoragePaths::isDriveConnected(const std::filesystem::path& resolvedPath,
    const std::vector<MountEntry>& mounts, const std::optional<DriveIdentity>& recorded)
{
    const auto mount = mountOf(resolvedPath, mounts);
    if (recorded) {
        return mount && mount->mountPoint == recorded->mountPoint && mount->fileSystem == recorded->fileSystem
            && mount->volumeId == recorded->volumeId;
    }
    for (const auto& root : kRemovableRoots) {
        if (resolvedPath != root && isPrefixPath(root, resolvedPath)) {
            const std::filesystem::path mp
                = mount ? std::filesystem::path(mount->mountPoint) : std::filesystem::path("/");
            return mp != root && isPrefixPath(root, mp);
        }
    }
    return true;
}

std::optional<DriveIdentity> MacStoragePaths::currentDrive(const std::filesystem::path& path)
{
    const auto mount = mountOf(resolved(path), systemMounts());
    if (!mount)
        return std::nullopt;
    DriveIdentity d { mount->mountPoint, mount->fileSystem, mount->volumeId };
    return d;
}

bool MacStoragePaths::isDriveConnected(const std::filesystem::path& folder, const Defaults& defaults)
{
    const auto path = resolved(folder);
    return isDriveConnected(path, systemMounts(), recordedDrive(folder, path, defaults));
}

void MacStoragePaths::requireDriveConnected(
    const std::filesystem::path& folder, std::string_view label, const Defaults& defaults)
{
    if (!isDriveConnected(folder, defaults))
        throw StorageError(std::string(label) + " drive not connected: " + folder.string());
}

} // namespace glyphory
