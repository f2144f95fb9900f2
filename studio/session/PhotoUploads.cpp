/*
 * Checks the names of uploaded files and carries a file from its first chunk to its final place.
 * UploadAssembler appends chunks to a spool file and, after the last one, passes the path to a
 * SpooledFile. From then on that object owns the file: `moveTo` gives it away, and the destructor
 * deletes whatever was not moved. An empty path marks a SpooledFile that owns nothing.
 */
#include "studio/session/PhotoUploads.h"

#include "core/lesson/SafePath.h"
#include "core/support/AtomicFile.h"

#include <QString>

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

std::string uploadIDText(const Uuid& id)
{
    return QString::fromStdString(id.toString()).toUpper().toStdString();
}

bool endsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Peels off the prefix, the extension and one optional sign, then parses what is left.
// "-page-+07.png" after the id passes as 7, while "-page--1.png" fails as negative.
bool isWebTileName(std::string_view name, const Uuid& id)
{
    const std::string prefix = uploadIDText(id) + "-page-";
    // The length test keeps the prefix and ".png" from overlapping and the length computed below
    // from wrapping around.
    if (name.size() < prefix.size() + 4 || name.substr(0, prefix.size()) != prefix || !endsWith(name, ".png"))
        return false;
    std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    bool negative = false;
    if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
        negative = number.front() == '-';
        number.remove_prefix(1);
    }
    // `from_chars` accepts a minus sign itself, so without this test a second sign as in "--0"
    // would get through.
    if (number.empty() || number.front() < '0' || number.front() > '9')
        return false;
    std::int64_t value = 0;
    // Digits followed by other characters stop the parse before the end of the text, and a number
    // too large for 64 bits sets `ec`; both fail the test below.
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // "-0" is a value of 0; any other negative number is not a tile.
    return ec == std::errc() && end == number.data() + number.size() && (!negative || value == 0);
}

bool isCanvasBackgroundName(std::string_view name, const Uuid& id)
{
    const std::string prefix = uploadIDText(id) + "-bgcanvas.";
    // With `<=`, a name that ends right after the dot is refused, so the extension has at least
    // one character.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix)
        return false;
    const std::string_view ext = name.substr(prefix.size());
    if (ext.size() > 5)
        return false;
    for (const char c : ext)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return isSafeRelativePath(name);
}

// --- SpooledFile ------------------------------------------------------------------------------

SpooledFile::SpooledFile(SpooledFile&& other) noexcept
    : m_path(std::exchange(other.m_path, {}))
    , m_size(other.m_size)
{ }

// Deletes the file held so far before taking over the other one. The self-assignment test matters,
// since the object would otherwise delete its own file. `exchange` leaves the source's path empty,
// so its destructor removes nothing.
SpooledFile& SpooledFile::operator=(SpooledFile&& other) noexcept
{
    if (this != &other) {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove(m_path, ec);
        m_path = std::exchange(other.m_path, {});
        m_size = other.m_size;
    }
    return *this;
}

SpooledFile::~SpooledFile()
{
    std::error_code ec;
    if (!m_path.empty())
        fs::remove(m_path, ec);
}

// The limit is tested twice: against the recorded size before opening, and against the bytes
// really read, as the file on disk may be longer than `m_size` says.
std::optional<std::string> SpooledFile::readAll(std::int64_t limit) const
{
    if (m_path.empty() || m_size > limit)
        return std::nullopt;
    FileDescriptor file(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (file.fd < 0)
        return std::nullopt;
    std::string bytes;
    std::array<char, 65536> buffer;
    try {
        readChunks(file.fd, buffer, m_path, [&](std::string_view chunk) {
            if (static_cast<std::int64_t>(bytes.size() + chunk.size()) > limit)
                throw FileError("Cannot read", m_path, EFBIG);
            bytes.append(chunk);
        });
    } catch (const FileError&) {
        return std::nullopt;
    }
    return bytes;
}

// Tries a rename first and copies only when that fails with EXDEV, the error for a target on
// another file system. `m_path` is cleared only on success, so after a false return or an
// exception this object still owns the spool and its destructor deletes it.
bool SpooledFile::moveTo(const fs::path& target, bool replace)
{
    if (m_path.empty())
        throw FileError("Cannot move", target, ENOENT);
    if (replace) {
        if (::rename(m_path.c_str(), target.c_str()) == 0) {
            fsyncFolder(target.parent_path());
            m_path.clear();
            return true;
        }
        if (errno != EXDEV)
            throw FileError("Cannot write", target, errno);
    } else {
        try {
            if (!moveFileNoReplace(m_path, target))
                return false;
            fsyncFolder(target.parent_path());
            m_path.clear();
            return true;
        } catch (const FileError& e) {
            if (e.errnoValue() != EXDEV)
                throw;
        }
    }
    // Another file system (a lesson opened elsewhere meanwhile): copied, then put in place.
    FileDescriptor in(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.fd < 0)
        throw FileError("Cannot read", m_path, errno);
    AtomicOutputFile out(target);
    std::array<char, 1 << 20> buffer;
    readChunks(in.fd, buffer, m_path, [&](std::string_view chunk) { out.write(chunk); });
    // The target may have appeared while the copy was being written, so the commit applies the
    // caller's replace rule too. On false the spool stays with this object.
    if (!out.commit(replace ? AtomicOutputFile::Existing::replace : AtomicOutputFile::Existing::keep))
        return false;
    std::error_code ec;
    // The copy is already in place, so failing to delete the spool does not fail the move.
    fs::remove(m_path, ec);
    m_path.clear();
    return true;
}

// --- UploadAssembler ------------------------------------------------------------------------

namespace {

// Spools of uploads cut off earlier (by a crash or a kill) in `folder`.
void removeLeftoverSpools(const fs::path& folder)
{
    // `ec` ends the loop when the folder cannot be read. Failed deletions go to a separate code,
    // so one stubborn file does not stop the others from being removed.
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(UploadAssembler::spoolPrefix, 0) == 0) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
    }
}

} // namespace

// Closes and deletes the unfinished spool; does nothing when no file is open, so it can be called
// at any time.
void UploadAssembler::discard()
{
    if (!m_file)
        return;
    ::close(m_file->fd);
    std::error_code ec;
    fs::remove(m_file->path, ec);
    m_file.reset();
}

// A file of 10 bytes may come as 4 at offset 0, 4 at offset 4 and 2 at offset 8; the first two
// calls return none and the third returns the file. None therefore does not tell progress from a
// dropped chunk; `isAssembling` shows whether a file is still open.
std::optional<SpooledFile> UploadAssembler::take(
    const PhotoUploadPayload& chunk, const std::function<std::optional<fs::path>()>& spoolFolder)
{
    if (!chunk.isAcceptableChunk() || chunk.totalBytes > maxTotalBytes)
        return std::nullopt;
    if (chunk.offset == 0) {
        discard();
        const auto folder = spoolFolder();
        if (!folder)
            return std::nullopt;
        // Has to come before the open below: O_EXCL refuses an existing file, so a leftover spool
        // of the same source would block its new upload.
        removeLeftoverSpools(*folder);
        const fs::path path = *folder / (std::string(spoolPrefix) + uploadIDText(chunk.sourceID));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0)
            return std::nullopt;
        m_file = Open { chunk.sourceID, chunk.fileName, chunk.totalBytes, 0, path, fd };
    }
    // A repeated, early or foreign chunk is ignored without dropping the file. With 4 bytes
    // received, a chunk at offset 8 returns none, and one at offset 4 can still continue.
    if (!m_file || m_file->sourceID != chunk.sourceID || m_file->fileName != chunk.fileName
        || m_file->totalBytes != chunk.totalBytes || m_file->received != chunk.offset)
        return std::nullopt;
    try {
        writeAll(m_file->fd,
            std::string_view(reinterpret_cast<const char*>(chunk.data.data()), chunk.data.size()),
            m_file->path);
    } catch (const FileError&) {
        // A full disk: the file cannot be finished; the tablet may start it again.
        discard();
        return std::nullopt;
    }
    m_file->received += static_cast<std::int64_t>(chunk.data.size());
    if (m_file->received < m_file->totalBytes)
        return std::nullopt;
    const bool synced = ::fsync(m_file->fd) == 0;
    ::close(m_file->fd);
    // Taken out of `m_file` because the descriptor is closed by now; a later `discard` would close
    // it a second time and delete the finished file.
    Open done = std::move(*m_file);
    m_file.reset();
    SpooledFile file(done.path, done.totalBytes);
    if (!synced)
        return std::nullopt; // the spool goes with `file`
    return file;
}

} // namespace glyphory
