#pragma once
// Durable file writes. A file is replaced atomically: written to a temporary file beside the
// target (created with its final mode, as the umask narrows it), flushed and fsynced, renamed over
// the target, and the folder fsynced, so a crash leaves either the old or the new content, never a
// mix. A crash before the rename leaves the temporary file ".<name>.tmp-<12 hex digits>"; the
// owner of the folder removes such leftovers (isAtomicWriteTemporary).

#include "core/support/Error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

namespace glyphory {

// A file-system failure, worded for a person: "<what> <path>: <reason>."
class FileError : public Error {
public:
    FileError(std::string_view what, const std::filesystem::path& path, int errnoValue);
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
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
};

// The whole content of `file`; throws FileError (ENOENT stays visible through errnoValue()).
std::string readWholeFile(const std::filesystem::path& file);

// The target was replaced, but the folder could not be synced afterwards: the new content is in
// place and readable, yet a crash of the machine could still bring the old one back.
class FileNotDurableError : public FileError {
public:
    FileNotDurableError(const std::filesystem::path& target, int errnoValue);
};

// Replaces `target` with `bytes` atomically and durably. A new file gets `mode` narrowed by the
// umask (never more). On failure before the rename the target is untouched and the temporary file
// is removed (FileError); when only the sync of the folder after the rename fails, the target has
// been replaced (FileNotDurableError).
void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0644);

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

}  // namespace glyphory
