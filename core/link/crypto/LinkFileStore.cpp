/*
 * Turns a service and an account into one file path under the root and moves whole values in and
 * out of it. Writing makes the missing folders first and then hands the bytes to the atomic
 * writer; reading collects the file through buffers that are wiped afterwards; removing deletes
 * the service's folder with all it holds. Reading and writing build the path alike, so a value is
 * found again under the names it was stored with.
 */
#include "core/link/crypto/LinkFileStore.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/support/AtomicFile.h"

#include <QStandardPaths>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory {

namespace {
// Creates every missing folder of `folder` with mode 0700 (the umask can only narrow it).
void makeFolders(const std::filesystem::path& folder)
{
    struct stat st { };
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw FileError("Cannot create the folder", folder, ENOTDIR);
        return;
    }
    if (errno != ENOENT)
        throw FileError("Cannot inspect the folder", folder, errno);
    // mkdir makes one level only, so parents come first: for /a/b/c with just /a present, /a/b is
    // made before /a/b/c. The comparison ends the recursion at "/", which is its own parent.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        makeFolders(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Another process can make the folder between the stat above and this mkdir; m_lock covers
        // only this store object.
        if (errno == EEXIST)
            return;
        throw FileError("Cannot create the folder", folder, errno);
    }
    // The new folder's entry must survive a crash too, or the key written into it is lost.
    fsyncFolder(folder.has_parent_path() ? folder.parent_path() : std::filesystem::path("."));
}

// An empty root joined with a service would give a relative path, and keys would land in the
// working directory.
std::filesystem::path requireRoot(const std::filesystem::path& root)
{
    if (root.empty())
        throw Error("There is no data folder in which to keep the link keys.");
    return root;
}
} // namespace

LinkFileStore::LinkFileStore(std::filesystem::path root)
    : m_root(std::move(root))
{ }

std::filesystem::path LinkFileStore::defaultRoot()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    return std::filesystem::path(data.toStdString()) / std::string(link::keyStoreFolder);
}

std::string LinkFileStore::fileName(const std::string& account)
{
    std::string name = base64Encode(reinterpret_cast<const std::uint8_t*>(account.data()), account.size());
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '+', '-');
    return name;
}

std::string LinkFileStore::location(const std::string& service, const std::string& account) const
{
    return (m_root / service / fileName(account)).string();
}

std::optional<Bytes> LinkFileStore::read(const std::string& service, const std::string& account)
{
    std::lock_guard guard(m_lock);
    if (m_root.empty())
        return std::nullopt;
    const auto path = m_root / service / fileName(account);
    FileDescriptor file { ::open(path.c_str(), O_RDONLY | O_CLOEXEC) };
    if (file.fd < 0) {
        // A missing service folder gives ENOENT too, so a store never written to reads as empty.
        // Other errors throw, or a caller would take an unreadable key for an absent one and
        // replace it.
        if (errno == ENOENT)
            return std::nullopt;
        throw FileError("Cannot open", path, errno);
    }
    // What is read here may be a private key: every buffer it passes through is wiped, the
    // stack buffer, a vector outgrown on the way and the result when reading fails.
    std::uint8_t buffer[4096];
    Bytes bytes;
    // Declared after bytes, so it is destroyed first, while the vector still owns its memory.
    struct Wipe {
        std::uint8_t* buffer;
        Bytes& bytes;
        bool keep = false;
        ~Wipe()
        {
            OPENSSL_cleanse(buffer, 4096);
            if (!keep)
                OPENSSL_cleanse(bytes.data(), bytes.size());
        }
    } wipe { buffer, bytes };
    struct stat st { };
    // Only a hint that spares regrowth: the loop reads to the end of the file whatever its size.
    if (::fstat(file.fd, &st) == 0 && st.st_size > 0 && st.st_size < (1 << 20))
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError("Cannot read", path, errno);
        }
        if (n == 0)
            break;
        // Grown by hand because insert would free the outgrown block unwiped. With nothing
        // reserved, a first read of 4096 bytes reserves 8192; a 32-byte file with 32 reserved
        // never gets here.
        if (bytes.size() + std::size_t(n) > bytes.capacity()) {
            Bytes bigger;
            bigger.reserve(2 * (bytes.size() + std::size_t(n)));
            bigger.assign(bytes.begin(), bytes.end());
            OPENSSL_cleanse(bytes.data(), bytes.size());
            bytes.swap(bigger);
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    wipe.keep = true;
    return bytes;
}

void LinkFileStore::write(const Bytes& bytes, const std::string& service, const std::string& account)
{
    std::lock_guard guard(m_lock);
    const auto root = requireRoot(m_root);
    const auto folder = root / service;
    makeFolders(folder);
    // makeFolders leaves existing folders as they are, so a root that was already there gets its
    // mode here.
    if (::chmod(root.c_str(), 0700) != 0)
        throw FileError("Cannot set the permissions of", root, errno);
    writeFileAtomically(folder / fileName(account),
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
}

void LinkFileStore::remove(const std::string& service)
{
    std::lock_guard guard(m_lock);
    if (m_root.empty())
        return;
    const auto folder = m_root / service;
    std::error_code error;
    // A folder that does not exist sets no error.
    std::filesystem::remove_all(folder, error);
    if (error)
        throw FileError("Cannot remove", folder, error.value());
}

} // namespace glyphory
