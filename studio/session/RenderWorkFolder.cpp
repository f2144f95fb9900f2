/*
 * Gives each render a private, locked folder beside its target and moves finished files from there
 * into the target. The constructor first sweeps folders that leftovers() finds and nobody has
 * locked, then makes and locks its own; place() publishes one file; the destructor removes what
 * remains. workPrefix() supplies the name for both making and finding folders, so the two must
 * stay in step.
 */
#include "studio/session/RenderWorkFolder.h"

#include "core/support/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = ".mac-render-";
constexpr std::size_t kNameMax = 255;
// 32 hex digits and 4 hyphens.
constexpr std::size_t kUuidLength = 36;

// ".mac-render-<render folder's name>-", the name cut at a character boundary where the whole
// work folder's name would pass the file system's limit.
std::string workPrefix(const fs::path& renderFolder)
{
    std::string name = renderFolder.filename().string();
    // Counted in bytes: 255 - 12 - 1 - 36 leaves 206 for the render folder's name.
    const std::size_t room = kNameMax - kPrefix.size() - 1 - kUuidLength;
    if (name.size() > room) {
        name.resize(room);
        // Drops UTF-8 continuation bytes, then the lead byte before them, so the last multi-byte
        // character goes whole even if it ended exactly at the cut.
        while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80)
            name.pop_back();
        if (!name.empty() && static_cast<unsigned char>(name.back()) >= 0xC0)
            name.pop_back();
    }
    return std::string(kPrefix) + name + "-";
}

// The folder opened for its lock; -1 when it cannot be opened.
int openFolder(const fs::path& folder)
{
    // O_CLOEXEC matters for the lock: a program started meanwhile would otherwise inherit the
    // descriptor and keep the flock alive.
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

void syncFile(const fs::path& file)
{
    FileDescriptor fd { ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW) };
    if (fd.fd < 0)
        throw FileError("Cannot open", file, errno);
    if (::fsync(fd.fd) != 0)
        throw FileError("Cannot sync", file, errno);
}

} // namespace

std::vector<fs::path> RenderWorkFolder::leftovers(const fs::path& renderFolder)
{
    const std::string prefix = workPrefix(renderFolder);
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(renderFolder.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The exact length keeps other lessons out: ".mac-render-a-b-<uuid>" also starts with
        // ".mac-render-a-", but is too long to belong to "a".
        if (name.size() == prefix.size() + kUuidLength && name.starts_with(prefix)
            && Uuid::parse(std::string_view(name).substr(prefix.size())))
            found.push_back(it->path());
    }
    return found;
}

RenderWorkFolder::RenderWorkFolder(fs::path renderFolder)
    : m_target(std::move(renderFolder))
{
    const fs::path exports = m_target.parent_path();
    std::error_code ec;
    fs::create_directories(exports, ec);
    if (ec)
        throw FileError("Cannot create", exports, ec.value());
    // A killed render's folder: nobody holds it any more.
    for (const fs::path& old : leftovers(m_target)) {
        // flock conflicts between separate opens even within one process, so a work folder still
        // in use here is skipped too.
        const FileDescriptor held { openFolder(old) };
        if (held.fd >= 0 && ::flock(held.fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            fs::remove_all(old, ignored);
        }
    }
    m_path = exports / (workPrefix(m_target) + Uuid::random().toString());
    if (::mkdir(m_path.c_str(), 0755) != 0)
        throw FileError("Cannot create", m_path, errno);
    m_hold.reset(openFolder(m_path));
    if (m_hold.fd < 0 || ::flock(m_hold.fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, since the removal may change errno. The removal is needed here because a
        // throwing constructor never runs the destructor.
        const int error = errno;
        fs::remove_all(m_path, ec);
        throw FileError("Cannot lock", m_path, error);
    }
}

RenderWorkFolder::~RenderWorkFolder()
{
    // The lock is still held during the removal, as members are destroyed after this body.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

fs::path RenderWorkFolder::place(const std::string& name)
{
    const fs::path from = m_path / name;
    fs::path to = m_target / name;
    // Synced before the rename, so that a crash cannot leave the final name on a file whose data
    // never reached the disk.
    syncFile(from);
    std::error_code ec;
    fs::create_directories(m_target, ec);
    if (ec)
        throw FileError("Cannot create", m_target, ec.value());
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw FileError("Cannot replace", to, errno);
    fsyncFolder(m_target);
    return to;
}

} // namespace glyphory
