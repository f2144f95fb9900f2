#pragma once
// The tablet's source files as they arrive in photoUpload chunks: which names mean what, and the
// one file being put together.
//
// A file is streamed to disk as it comes, into a spool file named ".upload-<ID>" in the folder
// the session names at its first chunk (the open lesson's "media", or the lessons folder while
// none is open, so that the finished file can be renamed into its lesson). Nothing is held in
// memory beyond one chunk; a finished file is handed on as a SpooledFile, which removes the spool
// unless it was moved into place. The size a tablet announces is capped, and a new file removes
// whatever spool a cut-off upload (a crash, a kill) left in its folder.
//
// Main thread (the session's); one file at a time.

#include "core/support/Uuid.h"
#include "core/wire/SourcePayloads.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace glyphory {

// The id as the tablet writes it in file names: upper-case, with hyphens.
std::string uploadIDText(const Uuid& id);
// ID "-page-" <a decimal integer ≥ 0 within 64 bits, optional sign> ".png".
bool isWebTileName(std::string_view name, const Uuid& id);
// ID "-bgcanvas." and 1…5 of [a-z0-9], the id in upper-case hexadecimal.
bool isCanvasBackgroundName(std::string_view name, const Uuid& id);
bool endsWith(std::string_view text, std::string_view end);

// A finished upload on disk. Moving it into place hands the file over; otherwise it is removed
// when the object goes.
class SpooledFile {
public:
    SpooledFile() = default;
    explicit SpooledFile(std::filesystem::path path, std::int64_t size)
        : m_path(std::move(path))
        , m_size(size)
    { }
    SpooledFile(SpooledFile&& other) noexcept;
    SpooledFile& operator=(SpooledFile&& other) noexcept;
    ~SpooledFile();

    const std::filesystem::path& path() const { return m_path; }
    std::int64_t size() const { return m_size; }
    // The whole file when it is at most `limit` bytes; none otherwise or when unreadable.
    std::optional<std::string> readAll(std::int64_t limit) const;
    // Renames the file to `target` (no replacing unless `replace`), copying across file systems;
    // false when `target` exists and may not be replaced. Throws FileError.
    bool moveTo(const std::filesystem::path& target, bool replace);

private:
    std::filesystem::path m_path;
    std::int64_t m_size = 0;
};

class UploadAssembler {
public:
    static constexpr std::int64_t maxTotalBytes = std::int64_t(8) << 30; // 8 GiB
    static constexpr std::string_view spoolPrefix = ".upload-";

    UploadAssembler() = default;
    UploadAssembler(const UploadAssembler&) = delete;
    UploadAssembler& operator=(const UploadAssembler&) = delete;
    ~UploadAssembler() { discard(); }

    // Takes one chunk that passed the session's acceptance. A chunk at offset 0 starts a new file
    // (the unfinished one is dropped) in the folder `spoolFolder` gives (none: nothing starts);
    // any other chunk must continue the file exactly. Returns the file once its last byte is
    // written and synced; none while it is unfinished or when the chunk was dropped.
    std::optional<SpooledFile> take(const PhotoUploadPayload& chunk,
        const std::function<std::optional<std::filesystem::path>()>& spoolFolder);

    bool isAssembling() const { return m_file.has_value(); }
    void discard();

private:
    struct Open {
        Uuid sourceID;
        std::string fileName;
        std::int64_t totalBytes = 0;
        std::int64_t received = 0;
        std::filesystem::path path;
        int fd = -1;
    };
    std::optional<Open> m_file;
};

} // namespace glyphory
