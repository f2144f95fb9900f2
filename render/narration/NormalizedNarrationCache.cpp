/*
 * Turns a narration path into a future for its normalised copy, kept in one folder under a name
 * derived from the source's path, size and modification time and from the processing settings.
 * request() answers with an existing file, joins a job already running for the same key, or starts
 * one on the pool; a job that succeeds prunes the folder before it reports its result. m_mutex
 * guards the pending jobs, the handed-out entries and the list of cleaned legacy folders. prune()
 * takes it while holding m_pruning, so m_pruning must not be requested by code that already holds
 * m_mutex.
 */
#include "render/narration/NormalizedNarrationCache.h"

#include "core/lesson/SafePath.h"
#include "core/support/AtomicFile.h"

#include <QPromise>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace glyphory {
namespace {

using Path = std::filesystem::path;

std::string hexDigest(const EVP_MD* md, std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, md, nullptr) != 1)
        throw Error("Cannot compute a digest for the narration cache.");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: the byte 0x3F becomes "3f". SHA-1 gives 40 characters, SHA-256 gives
        // 64.
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

// Shortest text that reads back as the same double, always with a fractional part.
std::string secondsText(double seconds)
{
    std::array<char, 64> buf {};
    const auto [end, ec]
        = std::to_chars(buf.data(), buf.data() + buf.size(), seconds, std::chars_format::fixed);
    std::string text(buf.data(), ec == std::errc() ? end : buf.data());
    // Fixed notation prints a whole number without a point, so 12 becomes "12.0" while 12.5 stays
    // as it is.
    if (text.find('.') == std::string::npos)
        text += ".0";
    return text;
}

// Lets errors found before a job exists reach the caller the same way as those of a job, through
// the future.
QFuture<Path> failedFuture(std::exception_ptr error)
{
    QPromise<Path> promise;
    promise.start();
    promise.setException(error);
    promise.finish();
    return promise.future();
}

bool isWithin(const Path& inner, const Path& outer)
{
    // Compares whole path components, so /a/bc is not within /a/b although the text matches. A
    // path counts as within itself. Dots and links are not resolved here, so both paths must be in
    // the same canonical form.
    return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

bool isTemporaryOutput(const Path& file)
{
    return atomicWriteTarget(file.filename().string()).has_value();
}

} // namespace

NarrationNormalizer::Cache& NarrationNormalizer::sharedCache()
{
    // Built on first use, which the language makes safe between threads. Its destructor runs at
    // program exit and waits for jobs still under way.
    static Cache cache(cacheFolder());
    return cache;
}

QFuture<std::filesystem::path> NarrationNormalizer::normalized(const std::filesystem::path& source)
{
    return sharedCache().normalized(source);
}

NarrationNormalizer::Cache::Cache(std::filesystem::path folder)
    : m_folder(std::move(folder))
{ }

NarrationNormalizer::Cache::~Cache()
{
    // Jobs capture `this` and use the mutex and the maps, so they must end before any member is
    // destroyed.
    m_pool.waitForDone();
}

std::string NarrationNormalizer::Cache::entryKey(
    const std::filesystem::path& source, std::uint64_t size, std::optional<double> modifiedSeconds)
{
    // The prefix names the settings the copy was made with. It has to change along with them, or
    // copies made with the old ones would still be found. An unknown modification time is written
    // as 0.0.
    return "v2:-16LUFS:30dB:-1.5dBFS:5ms:" + source.string() + ":" + std::to_string(size) + ":"
        + secondsText(modifiedSeconds.value_or(0.0));
}

std::string NarrationNormalizer::Cache::entryFileName(
    const std::filesystem::path& source, std::string_view key)
{
    // The first digest depends on the path alone and the second on the whole key, so copies of one
    // source share the first 40 characters even after the source was edited.
    return hexDigest(EVP_sha1(), source.string()) + "-" + hexDigest(EVP_sha256(), key) + ".caf";
}

QFuture<std::filesystem::path> NarrationNormalizer::Cache::normalized(const std::filesystem::path& source)
{
    // Different spellings of a path share one entry this way: /a/x/../b.wav and /a/b.wav give the
    // same key. Symbolic links are not resolved.
    return request(std::filesystem::absolute(source).lexically_normal(), nullptr);
}

QFuture<std::filesystem::path> NarrationNormalizer::Cache::normalized(
    const std::filesystem::path& bundle, std::string_view relativePath)
{
    const auto resolved = resolveInside(bundle, relativePath);
    if (!resolved)
        return failedFuture(std::make_exception_ptr(
            Error("The narration file \"" + std::string(relativePath) + "\" lies outside its lesson.")));
    const Path root = std::filesystem::absolute(bundle).lexically_normal();
    return request(std::filesystem::absolute(*resolved).lexically_normal(), &root);
}

QFuture<std::filesystem::path> NarrationNormalizer::Cache::request(
    const std::filesystem::path& source, const std::filesystem::path* bundle)
{
    struct stat attributes { };
    if (::stat(source.c_str(), &attributes) != 0)
        return failedFuture(std::make_exception_ptr(FileError("Cannot read", source, errno)));
    const double modified = double(attributes.st_mtim.tv_sec) + double(attributes.st_mtim.tv_nsec) / 1e9;
    const std::string key = entryKey(source, std::uint64_t(std::max<off_t>(attributes.st_size, 0)), modified);
    // Jobs are tracked by the full key, not the path, so a source edited while its old version is
    // being processed gets a job of its own.
    const std::string digest = hexDigest(EVP_sha256(), key);
    const Path entry = m_folder / entryFileName(source, key);

    // Must stay ahead of the lock below: it locks m_mutex itself, and a std::mutex cannot be taken
    // twice by one thread.
    if (bundle)
        removeLegacyFolders(source, *bundle);

    // Held from the file check until the new job is registered, so two callers with the same key
    // cannot both start one.
    std::unique_lock lock(m_mutex);
    std::error_code ec;
    if (std::filesystem::is_regular_file(entry, ec)) {
        // Handed out under the lock, so a prune running now cannot take it away.
        m_handedOut.insert(entry);
        lock.unlock();
        // A hit counts as a use: pruning goes by modification time.
        ::utimensat(AT_FDCWD, entry.c_str(), nullptr, 0);
        return QtFuture::makeReadyFuture(entry);
    }
    // Later callers share the running job's future, and with it a failure.
    if (const auto running = m_pending.find(digest); running != m_pending.end())
        return running->second;

    // QPromise can only be moved; the shared pointer lets a copyable job own it.
    auto promise = std::make_shared<QPromise<Path>>();
    QFuture<Path> future = promise->future();
    promise->start();
    m_pending.emplace(digest, future);
    m_pool.start([this, promise, source, entry, digest] {
        try {
            NarrationNormalizer::normalize(source, entry);
            {
                std::lock_guard done(m_mutex);
                // Recorded before prune() runs, which could otherwise delete the copy just made.
                m_handedOut.insert(entry);
                m_pending.erase(digest);
            }
            prune();
            promise->addResult(entry);
        } catch (...) {
            {
                std::lock_guard failed(m_mutex);
                // Forgetting the failed job lets the next request for this key try again.
                m_pending.erase(digest);
            }
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

void NarrationNormalizer::Cache::removeLegacyFolders(
    const std::filesystem::path& source, const std::filesystem::path& bundle)
{
    std::error_code ec;
    // Links are resolved in both paths before they are compared, so a linked folder that leads out
    // of the bundle fails the test below.
    const Path root = std::filesystem::weakly_canonical(bundle, ec);
    if (ec)
        return;
    const Path beside = std::filesystem::weakly_canonical(source.parent_path(), ec);
    if (ec || !isWithin(beside, root))
        return;
    const Path retired = beside / legacyFolderName;
    {
        std::lock_guard lock(m_mutex);
        // Each folder is tried once per cache object. The lock covers only this bookkeeping, not
        // the deletion.
        if (!m_cleanedLegacyFolders.insert(retired.string()).second)
            return;
    }
    // A link named like the folder is not followed: remove_all would only unlink it anyway,
    // but nothing outside the bundle is ever a candidate.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(retired, ec)))
        std::filesystem::remove_all(retired, ec);
}

void NarrationNormalizer::Cache::prune()
{
    // Lets one job prune at a time, while m_mutex is taken per file below, so requests wait for a
    // single removal at most.
    std::lock_guard pruning(m_pruning);
    struct Item {
        Path path;
        std::uint64_t size;
        std::filesystem::file_time_type modified;
    };
    std::vector<Item> items;
    std::uint64_t total = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(m_folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code itemError;
        const auto status = it->status(itemError);
        if (itemError || std::filesystem::is_directory(status))
            continue;
        std::uint64_t size = it->file_size(itemError);
        // A file whose size cannot be read adds nothing to the total, and one without a readable
        // time sorts as the oldest.
        if (itemError)
            size = 0;
        auto modified = it->last_write_time(itemError);
        if (itemError)
            modified = std::filesystem::file_time_type::min();
        items.push_back({ it->path(), size, modified });
        total += size;
    }
    if (total <= pruneAbove)
        return;
    std::stable_sort(
        items.begin(), items.end(), [](const Item& a, const Item& b) { return a.modified < b.modified; });
    // Goes from the least recently used file on. Files passed over still count in the total, so
    // the folder can end up above pruneTo.
    for (const Item& item : items) {
        if (total <= pruneTo)
            break;
        {
            // The check and the removal share one lock, so request() cannot hand out the file
            // between them.
            std::lock_guard lock(m_mutex);
            // A file handed out in this run is in use by a render or preview; a temporary file
            // may belong to a normalisation still writing it.
            if (m_handedOut.contains(item.path) || (isTemporaryOutput(item.path) && !m_pending.empty()))
                continue;
            std::filesystem::remove(item.path, ec);
        }
        total -= item.size;
    }
}

} // namespace glyphory
