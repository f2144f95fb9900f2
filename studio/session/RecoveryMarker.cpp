/*
 * Keeps a small JSON file that names the lesson being recorded, and decides from it whether that
 * lesson can still be reached. `check` reads the marker, looks for the lesson folder, then for its
 * volume, and at last walks down the path name by name. It deletes the marker in a single case,
 * when a folder it could list lacks the next name. Any doubt, such as an absent volume or an
 * unreadable folder, keeps the marker.
 */
#include "studio/session/RecoveryMarker.h"

#include "core/json/JsonKit.h"
#include "core/support/AtomicFile.h"
#include "core/support/SafeRead.h"

#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRemovableRoots[] = { "/media", "/run/media", "/mnt" };

// Normalizing keeps a trailing slash, which would give the path an empty last component, so it is
// cut: "/mnt/a/../b/" becomes "/mnt/b". The size test preserves a lone "/".
fs::path standardized(const std::string& path)
{
    std::string text = fs::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Follows symbolic links. False also covers a path that could not be examined, so it does not
// prove that the folder is missing.
bool isFolder(const fs::path& p)
{
    struct stat st { };
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The mount that is the lesson's volume, by the rule in the header.
std::optional<MountEntry> volumeOf(const fs::path& path, const MountTable& mounts)
{
    auto mount = mounts.mountOf(path);
    for (const std::string_view root : kRemovableRoots) {
        if (path.native() != root && isPathPrefix(root, path.native())) {
            // For a path below a removable root, the mount must itself lie below that root. If
            // "/media/usb/Lesson" is found on "/", the stick is not mounted, and searching the
            // system disk instead would wrongly report the lesson as missing.
            if (!mount || mount->mountPoint == root || !isPathPrefix(root, mount->mountPoint))
                return std::nullopt;
            return mount;
        }
    }
    return mount;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// The names in `folder`, hidden ones included; none with errno set when it cannot be listed.
std::optional<std::set<std::string>> listNames(const fs::path& folder)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return std::nullopt;
    std::set<std::string> names;
    // `readdir` returns null both at the end and on an error, and only `errno` tells them apart.
    // It is cleared before each call, since the insertion in between may change it.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        names.insert(entry->d_name);
        errno = 0;
    }
    if (errno != 0)
        return std::nullopt;
    return names;
}

} // namespace

fs::path RecoveryMarker::defaultFile()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QString::fromStdString(
            (fs::path(qEnvironmentVariable("HOME").toStdString()) / ".local/share").string());
    return fs::path(data.toStdString()) / "GlyphoryStudio" / "active-session.json";
}

// Also creates the parent folder, as `write` needs it. A failure here is ignored and shows when
// the file is written. `read` and `clear` use `m_file` directly and so create nothing.
fs::path RecoveryMarker::fileURL() const
{
    std::error_code ec;
    fs::create_directories(m_file.parent_path(), ec);
    return m_file;
}

void RecoveryMarker::write(const fs::path& bundle, Date startedAt) const
{
    try {
        const json::Json payload
            = json::Out().set("bundlePath", bundle.string()).set("startedAt", startedAt).take();
        writeFileAtomically(fileURL(), json::dumpCompact(payload), 0600);
    } catch (const std::exception&) {
        // That recording cannot be offered later; nothing else depends on the marker.
    }
}

void RecoveryMarker::clear() const
{
    ::unlink(m_file.c_str());
}

// A file that is absent, malformed or lacks a field gives none, which `check` treats as having no
// marker.
std::optional<RecoveryMarker::Payload> RecoveryMarker::read() const
{
    try {
        const json::Json root = json::parse(readWholeFile(m_file));
        const json::In in(root);
        return Payload { in.get<std::string>("bundlePath"), in.get<Date>("startedAt") };
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RecoveryMarker::Check RecoveryMarker::check(const MountTable& mounts) const
{
    Check result;
    result.marker = read();
    if (!result.marker)
        return result;
    const fs::path lesson = standardized(result.marker->bundlePath);
    if (isFolder(lesson)) {
        result.outcome = Outcome::available;
        result.logLine = "Recovery marker retained: lesson is available";
        return result;
    }
    const fs::path resolved = resolvedFolderPath(lesson);
    const auto volume = volumeOf(resolved, mounts);
    // Listing names takes read permission and passing through takes search permission, so a mount
    // point without both counts as away.
    if (!volume || ::access(volume->mountPoint.c_str(), R_OK | X_OK) != 0) {
        result.outcome = Outcome::volumeAway;
        result.logLine = "Recovery marker retained: lessons volume is not mounted or reachable";
        return result;
    }
    // Walk down from the volume: the first name missing on the way means the lesson is gone.
    const fs::path mountPoint = volume->mountPoint;
    // Counts the components to skip, the leading "/" included: "/media/usb" has 3, so for
    // "/media/usb/Lessons/A" the walk starts with "Lessons" inside the mount point.
    const auto depth = static_cast<std::size_t>(std::distance(mountPoint.begin(), mountPoint.end()));
    fs::path here = mountPoint;
    std::size_t index = 0;
    for (const fs::path& piece : resolved) {
        if (index++ < depth)
            continue;
        // Listing the parent separates a name that is truly absent from a folder that cannot be
        // read; a failed lookup of the full path would not justify clearing the marker.
        const auto names = listNames(here);
        if (!names) {
            result.outcome = Outcome::cannotInspect;
            result.logLine = std::string("Recovery marker retained: cannot inspect lessons directory: ")
                + std::strerror(errno);
            return result;
        }
        if (!names->count(piece.string())) {
            clear();
            result.outcome = Outcome::lessonMissing;
            result.logLine = "Recovery marker cleared: lesson is missing on a reachable mounted volume";
            return result;
        }
        here /= piece;
    }
    // Every name on the way exists, yet `isFolder` failed above: the lesson may be a plain file,
    // for example.
    result.outcome = Outcome::notDirectory;
    result.logLine = "Recovery marker retained: lesson exists but is not an accessible directory";
    return result;
}

} // namespace glyphory
