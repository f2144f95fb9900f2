#pragma once
// Durable file writes. A file is replaced atomically: written to a temporary file beside the
// target (created with its final mode, as the umask narrows it), flushed and fsynced, renamed over
// the target, and the folder fsynced, so a crash leaves either the old or the new content, never a
// mix. Every writer names its temporary ".<name>.tmp-<12 hex digits>" and holds an exclusive
// flock on it while it lives; a crash before the rename leaves the file behind unlocked, and the
// owner of the folder removes such leftovers (removeAtomicWriteLeftovers, atomicWriteTarget).

#include "core/support/Error.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace glyphory {

// A file-system failure, worded for a person: "<what> <path>: <reason>."
class FileError : public Error {
public:
    FileError(std::string_view what, const std::filesystem::path& path, int errnoValue);
    // With a reason of our own in place of the system's text for `errnoValue`.
    FileError(
        std::string_view what, const std::filesystem::path& path, std::string_view reason, int errnoValue);
    int errnoValue() const { return m_errno; }

private:
    int m_errno;
};

// An open file descriptor (or -1), closed when its owner goes. A failed close is not reported:
// the files it owns are only read, or were synced before anything relied on them.
struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    explicit FileDescriptor(int f)
        : fd(f)
    { }
    FileDescriptor(FileDescriptor&& other) noexcept
        : fd(std::exchange(other.fd, -1))
    { }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.fd, -1));
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    // Closes the one held and takes `f`.
    void reset(int f = -1);
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd, -1); }
};

// Writes all of `bytes` to `fd` at its offset (short writes and EINTR continue); throws FileError
// "Cannot write <file>".
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& file);

// Reads `fd` from its offset to the end, `buffer` at a time, handing each chunk to `chunk`;
// returns the bytes read. Throws FileError "Cannot read <file>".
std::int64_t readChunks(int fd, std::span<char> buffer, const std::filesystem::path& file,
    const std::function<void(std::string_view)>& chunk);

// The target was replaced, but the folder could not be synced afterwards: the new content is in
// place and readable, yet a crash of the machine could still bring the old one back.
class FileNotDurableError : public FileError {
public:
    FileNotDurableError(const std::filesystem::path& target, int errnoValue);
};

// A new file at `target`, streamed into a temporary beside it and put in place by commit().
// The temporary is created with `mode` as the umask narrows it (never wider) and removed again
// when the object goes uncommitted (a failure, a cancel). Writers that must open the file by
// name (a muxer) write to temporaryPath(); this object keeps its own descriptor and lock open.
// One thread at a time.
class AtomicOutputFile {
public:
    // How commit() treats a file already at the target.
    enum class Existing { replace, keep };

    // Throws FileError when the temporary cannot be made (the folder is missing, say).
    explicit AtomicOutputFile(std::filesystem::path target, mode_t mode = 0644);
    ~AtomicOutputFile();
    AtomicOutputFile(const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;

    int fd() const { return m_file.fd; }
    const std::filesystem::path& target() const { return m_target; }
    const std::filesystem::path& temporaryPath() const { return m_temporary; }

    // Appends `bytes` at the descriptor's offset; throws FileError.
    void write(std::string_view bytes);

    // Syncs the temporary, renames it to the target and syncs the folder. With Existing::keep
    // nothing is replaced (renameat2 RENAME_NOREPLACE, or link and unlink where the file system
    // refuses the flag): when the target exists the temporary is removed and false returned.
    // Before the rename a failure leaves the target untouched (FileError); when only the sync of
    // the folder after it fails, the target has been replaced (FileNotDurableError).
    bool commit(Existing existing = Existing::replace);

private:
    void discard() noexcept;

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    FileDescriptor m_file;
    bool m_placed = false;
};

// Replaces `target` with `bytes` atomically and durably (an AtomicOutputFile written at once).
// A new file gets `mode` narrowed by the umask (never more). On failure before the rename the
// target is untouched and the temporary file is removed (FileError); when only the sync of the
// folder after the rename fails, the target has been replaced (FileNotDurableError).
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

// Removes what writers that are gone (a crash, a kill) left in `folder` (not below it): every
// temporary file of an atomic write that no live writer holds. Failures are ignored; the next
// call tries again.
void removeAtomicWriteLeftovers(const std::filesystem::path& folder);

// `mode` as the umask narrows it for a new file (for files made some other way, such as mkstemp).
mode_t narrowedByUmask(mode_t mode);

// The name of the file whose atomic write left `fileName` behind (".project.json.tmp-0123456789ab"
// gives "project.json"), or none when `fileName` is no such temporary file.
std::optional<std::string> atomicWriteTarget(std::string_view fileName);

// Forces a folder's entries (a rename, a new file) to permanent storage; throws FileError.
void fsyncFolder(const std::filesystem::path& folder);

// Renames `from` to `to` only when `to` does not exist (a plain rename silently replaces on
// Linux). Returns false when `to` exists; throws FileError on any other failure.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// renameNoReplace for a file, by link and unlink where the file system refuses the flag
// (EINVAL, ENOSYS). Returns false when `to` exists; throws FileError on any other failure.
bool moveFileNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace glyphory
