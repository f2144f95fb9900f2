#pragma once
// One item of a lesson move copied so that "verified" means every byte: each file's bytes are
// hashed (SHA-256) in the one pass that reads and writes them, then fsynced; folders are
// fsynced; then every copy is dropped from the page cache and read back from the drive, and its
// size and hash must equal what the source gave. Several files are copied, and read back, at once.
//
// Any thread; each call runs a few helper threads of its own and joins them before it returns.
// Failures throw: FileError for the file system's own errors, StorageError "Copy verification
// failed: <source>" when a read-back differs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace glyphory {

struct ManifestEntry {
    std::string relativePath; // "" for a single-file item
    std::int64_t size = 0;
    std::string sha256; // lower-case hex
    bool operator==(const ManifestEntry&) const = default;
};

// Copies the tree at `source` (a folder or a regular file; hidden items included) to `copy`,
// which must not exist, and answers the manifest of what was read from the source. Symbolic
// links and special files throw (planning refuses them before).
std::vector<ManifestEntry> copyWithManifest(
    const std::filesystem::path& source, const std::filesystem::path& copy);

// Syncs each of the copy's files, drops it from the page cache and reads it back. Throws "Copy
// verification failed: <source>" when a file is missing, has another size or hash, or when the
// copy holds a file the manifest does not list.
void verifyCopy(const std::filesystem::path& copy, const std::vector<ManifestEntry>& manifest,
    const std::filesystem::path& source);

// SHA-256 of a file's bytes, read after syncing them and dropping them from the page cache.
std::string sha256OfFileFromDrive(const std::filesystem::path& file, std::int64_t* size = nullptr);

// Runs job(0) … job(count - 1) on up to `workers` threads, the caller's among them; the first
// failure stops the jobs not yet started and is thrown once every thread is back.
void runConcurrently(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& job);

// Renames `from` to `to` without ever replacing: renameNoReplace (renameat2 RENAME_NOREPLACE);
// where the file system refuses the flag, an exclusive mkdir claims a folder's name (the rename then replaces
// only that empty claim) and link + unlink moves a file. Throws FileError (EEXIST when taken).
// The parent folder is fsynced afterwards.
void moveIntoPlace(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace glyphory
