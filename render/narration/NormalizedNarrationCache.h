#pragma once
// Hands out the loudness-normalised copy of a narration file, made at most once per version of
// the source (its path, size and modification time): finished copies live in one folder and are
// reused by later renders and previews; a request for a copy being made joins that work; the
// folder is trimmed, least recently used first, when it grows past 2 GiB.
//
// Thread safety: every member may be called from any thread. No call blocks on a normalisation:
// normalized() returns a future, and the work runs on the cache's own thread pool. Destroying the
// cache waits for running normalisations. A future's result() rethrows the error of the work
// (NarrationNormalizer::Failure, ffmpeg::MediaError, FileError, or Error for a source that
// cannot be read or lies outside its lesson) to every waiter alike.
//
// A file handed out is never pruned again in the same run, so a caller always gets a file that
// exists; the copies of one run may therefore keep the folder above its target for a while.

#include "render/narration/NarrationNormalizer.h"

#include <QFuture>
#include <QThreadPool>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace glyphory {

class NarrationNormalizer::Cache {
public:
    static constexpr std::uint64_t pruneAbove = 2147483648ull; // 2 GiB
    static constexpr std::uint64_t pruneTo = 1610612736ull; // 1.5 GiB
    static constexpr const char* legacyFolderName = "audio-normalized";

    // `folder` holds the entries; it is created by the first normalisation that needs it.
    explicit Cache(std::filesystem::path folder);
    ~Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }

    // The normalised copy of a narration file that is not part of a lesson bundle (an absolute
    // segment path, or a file named on the command line).
    QFuture<std::filesystem::path> normalized(const std::filesystem::path& source);

    // The normalised copy of a lesson's narration: `relativePath` (as the lesson names it) must
    // pass the safe-relative-path rule inside `bundle`. Also removes, once per run, the retired
    // "audio-normalized" folder beside the file when that folder lies inside the bundle.
    QFuture<std::filesystem::path> normalized(
        const std::filesystem::path& bundle, std::string_view relativePath);

    // Removes the retired folder beside `source` (at most once per run per folder), but only when
    // it lies inside `bundle`; failures are ignored.
    void removeLegacyFolders(const std::filesystem::path& source, const std::filesystem::path& bundle);

    // Trims the folder to 1.5 GiB, oldest first, once it holds more than 2 GiB; files handed out
    // in this run are kept. Failures are ignored.
    void prune();

    // The entry key of one source version ("v2:-16LUFS:30dB:-1.5dBFS:5ms:<path>:<size>:<mtime>"),
    // and the entry's file name: SHA-1 of the path, "-", SHA-256 of the key, ".caf".
    static std::string entryKey(
        const std::filesystem::path& source, std::uint64_t size, std::optional<double> modifiedSeconds);
    static std::string entryFileName(const std::filesystem::path& source, std::string_view key);

private:
    QFuture<std::filesystem::path> request(
        const std::filesystem::path& source, const std::filesystem::path* bundle);

    const std::filesystem::path m_folder;
    std::mutex m_pruning; // one prune at a time

    std::mutex m_mutex;
    // Guarded by m_mutex:
    std::map<std::string, QFuture<std::filesystem::path>> m_pending; // by key digest
    std::set<std::string> m_cleanedLegacyFolders;
    std::set<std::filesystem::path> m_handedOut;

    QThreadPool m_pool; // last, so it is drained before the state above goes away
};

} // namespace glyphory
