#include "core/storage/MigrationCopy.h"

#include "core/storage/MacStoragePaths.h"
#include "core/support/AtomicFile.h"
#include "core/support/FileCopy.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t chunkSize = 1 << 20;

class Sha256 {
public:
    Sha256()
        : m_ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free)
    {
        EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr);
    }
    void add(const char* data, std::size_t size) { EVP_DigestUpdate(m_ctx.get(), data, size); }
    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_ctx.get(), digest, &length);
        static constexpr char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += digits[digest[i] >> 4];
            out += digits[digest[i] & 15];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_ctx;
};

// Bytes written before the kernel is asked to start writing them back: the final fsync then
// waits for the tail only, and the copy does not fill memory with dirty pages.
constexpr std::int64_t writeBackStep = std::int64_t(8) << 20;

ManifestEntry copyFile(
    const fs::path& source, const fs::path& copy, const std::string& relative, const struct stat& st)
{
    FileDescriptor out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.fd < 0)
        throw FileError("Cannot create", copy, errno);
    Sha256 hash;
    std::int64_t written = 0;
    std::int64_t flushed = 0;
    const std::int64_t size = copyFileInto(source, out.fd, copy, [&](std::string_view bytes) {
        hash.add(bytes.data(), bytes.size());
        written += static_cast<std::int64_t>(bytes.size());
        if (written - flushed >= writeBackStep) {
            // The chunk handed here is written right after; start write-back of what is already there.
            ::sync_file_range(out.fd, flushed, written - static_cast<std::int64_t>(bytes.size()) - flushed,
                SYNC_FILE_RANGE_WRITE);
            flushed = written - static_cast<std::int64_t>(bytes.size());
        }
    }).size;
    // The copy keeps the original's permissions and dates (a move, not a new file).
    const struct timespec times[2] = { st.st_atim, st.st_mtim };
    ::fchmod(out.fd, st.st_mode & 07777);
    ::futimens(out.fd, times);
    if (::fsync(out.fd) != 0)
        throw FileError("Cannot sync", copy, errno);
    return { relative, size, hash.hex() };
}

// How many files of one item are copied or read back at once: enough to keep both drives and
// the hashing busy (SHA-256 is slower than a fast drive), few enough to leave the machine usable.
std::size_t filesAtOnce()
{
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return std::clamp<std::size_t>(cores / 2, 1, 4);
}

void runJobs(std::size_t count, const std::function<void(std::size_t)>& job)
{
    runConcurrently(count, filesAtOnce(), job);
}

} // namespace

void runConcurrently(std::size_t count, std::size_t workers, const std::function<void(std::size_t)>& job)
{
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count || failed.load())
                return;
            try {
                job(i);
            } catch (...) {
                const std::lock_guard lock(failureLock);
                if (!failure)
                    failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < std::min(count, workers); ++i)
        helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

struct FileJob {
    fs::path source;
    fs::path copy;
    std::string relative;
    struct stat st { };
};

struct FolderJob {
    fs::path copy;
    struct stat st { };
};

// Makes the copy's folders and lists the files to copy, in name order (the manifest's order).
void planTree(const fs::path& source, const fs::path& copy, const std::string& relative,
    std::vector<FileJob>& files, std::vector<FolderJob>& folders)
{
    struct stat st { };
    if (::lstat(source.c_str(), &st) != 0)
        throw FileError("Cannot read", source, errno);
    if (S_ISREG(st.st_mode)) {
        files.push_back({ source, copy, relative, st });
        return;
    }
    if (S_ISLNK(st.st_mode))
        throw StorageError("Cannot migrate symbolic links: " + source.string());
    if (!S_ISDIR(st.st_mode))
        throw StorageError("Unsupported file: " + source.string());
    if (::mkdir(copy.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
        throw FileError("Cannot create", copy, errno);
    folders.push_back({ copy, st });
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error)
        throw FileError("Cannot list", source, error.value());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        planTree(source / name, copy / name, relative.empty() ? name : relative + "/" + name, files, folders);
}

void listFiles(const fs::path& copy, const std::string& relative, std::vector<std::string>& out)
{
    struct stat st { };
    if (::lstat(copy.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        out.push_back(relative);
        return;
    }
    std::error_code error;
    for (fs::directory_iterator it(copy, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        listFiles(it->path(), relative.empty() ? name : relative + "/" + name, out);
    }
}

} // namespace

std::vector<ManifestEntry> copyWithManifest(const fs::path& source, const fs::path& copy)
{
    std::vector<FileJob> files;
    std::vector<FolderJob> folders;
    planTree(source, copy, "", files, folders);
    std::vector<ManifestEntry> manifest(files.size());
    runJobs(files.size(), [&](std::size_t i) {
        const FileJob& f = files[i];
        manifest[i] = copyFile(f.source, f.copy, f.relative, f.st);
    });
    // Deepest first: a folder's dates are set once nothing more is made inside it.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const struct timespec times[2] = { it->st.st_atim, it->st.st_mtim };
        ::chmod(it->copy.c_str(), it->st.st_mode & 07777);
        ::utimensat(AT_FDCWD, it->copy.c_str(), times, AT_SYMLINK_NOFOLLOW);
        fsyncFolder(it->copy);
    }
    fsyncFolder(copy.parent_path());
    return manifest;
}

std::string sha256OfFileFromDrive(const fs::path& file, std::int64_t* size)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.fd < 0)
        throw FileError("Cannot open", file, errno);
    // Pages still dirty (written after the copy's fsync) would survive the drop: write them back
    // first, so that dropping them makes this read come from the drive, not from memory.
    if (::fdatasync(fd.fd) != 0 && errno != EINVAL)
        throw FileError("Cannot sync", file, errno);
    ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(chunkSize);
    Sha256 hash;
    const std::int64_t total = readChunks(
        fd.fd, buffer, file, [&](std::string_view bytes) { hash.add(bytes.data(), bytes.size()); });
    // Leave no cache behind either: a move should not push the user's working set out.
    ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_DONTNEED);
    if (size)
        *size = total;
    return hash.hex();
}

void verifyCopy(const fs::path& copy, const std::vector<ManifestEntry>& manifest, const fs::path& source)
{
    const auto failed = [&] { return StorageError("Copy verification failed: " + source.string()); };
    std::vector<std::string> present;
    listFiles(copy, "", present);
    if (present.size() != manifest.size())
        throw failed();
    // Each file is synced and read back from the drive on its own (no sync of the whole file
    // system, which would also wait for every other writer's data), several at once.
    runJobs(manifest.size(), [&](std::size_t i) {
        const ManifestEntry& entry = manifest[i];
        const fs::path file = entry.relativePath.empty() ? copy : copy / entry.relativePath;
        std::int64_t size = -1;
        std::string hash;
        try {
            hash = sha256OfFileFromDrive(file, &size);
        } catch (const FileError&) {
            throw failed();
        }
        if (size != entry.size || hash != entry.sha256)
            throw failed();
    });
}

void moveIntoPlace(const fs::path& from, const fs::path& to)
{
    bool moved = false;
    try {
        moved = renameNoReplace(from, to);
        if (!moved)
            throw FileError("Cannot move " + from.string() + " to", to, EEXIST);
    } catch (const FileError& e) {
        if (moved || (e.errnoValue() != EINVAL && e.errnoValue() != ENOSYS))
            throw;
        struct stat st { };
        if (::lstat(from.c_str(), &st) != 0)
            throw FileError("Cannot read", from, errno);
        if (S_ISDIR(st.st_mode)) {
            // The exclusive mkdir claims the name; the rename may then replace only that empty claim.
            if (::mkdir(to.c_str(), 0700) != 0)
                throw FileError("Cannot move " + from.string() + " to", to, errno);
            if (::rename(from.c_str(), to.c_str()) != 0) {
                const int saved = errno;
                ::rmdir(to.c_str());
                throw FileError("Cannot move " + from.string() + " to", to, saved);
            }
        } else {
            if (!moveFileNoReplace(from, to))
                throw FileError("Cannot move " + from.string() + " to", to, EEXIST);
        }
    }
    fsyncFolder(to.parent_path());
}

} // namespace glyphory
