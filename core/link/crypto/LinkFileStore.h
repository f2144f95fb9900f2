#pragma once
// The key store in files: <root>/<service>/<file name of the account>, each file holding exactly
// the stored bytes. Folders are 0700 and files 0600 from the moment they exist: a key file is
// written beside its target with mode 0600, fsynced, renamed into place and its folder fsynced.
//
// The application's store is rooted at "GlyphoryStudio/LinkKeys" in the
// user's XDG data folder; tests make their own with another root.
//
// Thread safety: every operation holds the store's lock for its whole duration, so operations on
// one store never interleave. Errors are FileError (or Error when there is no data folder); a
// failed write leaves the earlier content in place.

#include "core/link/crypto/LinkKeyStore.h"

#include <filesystem>
#include <mutex>

namespace glyphory {

class LinkFileStore final : public LinkKeyStore {
public:
    // An empty root stands for "no data folder": reads find nothing, writes throw.
    explicit LinkFileStore(std::filesystem::path root);

    // "GlyphoryStudio/LinkKeys" inside the XDG data folder; empty when there is none.
    static std::filesystem::path defaultRoot();
    // Base64 of the account's UTF-8 bytes with "/" turned into "_" and "+" into "-".
    static std::string fileName(const std::string& account);

    const std::filesystem::path& root() const { return m_root; }

    std::optional<Bytes> read(const std::string& service, const std::string& account) override;
    void write(const Bytes& bytes, const std::string& service, const std::string& account) override;
    void remove(const std::string& service) override;
    std::string location(const std::string& service, const std::string& account) const override;

private:
    std::filesystem::path m_root;
    std::mutex m_lock;
};

} // namespace glyphory
