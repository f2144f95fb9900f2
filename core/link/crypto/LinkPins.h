#pragma once
// The pin book: the identity keys of paired peers, one item per peer key under the service
// "app.glyphory.studio.pins", account "ipad:" or "mac:" followed by the Base64 of the key (the
// handshake forms the account). Storage failures never reach the caller: they are logged
// ("Link pin lookup failed: …", "Link pin save failed: …", "Link pin removal failed: …") and the
// operation goes on as if nothing was pinned or saved.
//
// Writes (pin, removeAll) return at once: they run in the order given on the book's own serial
// worker, so the GUI thread never waits on the disk. A lookup sees every write asked before it,
// done or not. Copies share one book; the last copy to go waits for the queued writes, so a pin
// asked just before the owner goes away is still stored.
//
// Thread safety: any thread; the store serialises access.

#include "core/link/crypto/LinkFileStore.h"

#include <memory>
#include <optional>
#include <string>

namespace glyphory {

class LinkPins {
public:
    explicit LinkPins(LinkFileStore& store);

    // The key pinned under the account, or nothing (also when the lookup failed).
    std::optional<Bytes> pinnedKey(const std::string& account) const;
    // Pins a key, replacing any key pinned before under the same account.
    void pin(const Bytes& key, const std::string& account) const;
    // Forgets every pin of every kind at once.
    void removeAll() const;
    // Blocks until every queued write has run.
    void waitForWrites() const;

private:
    struct Book;
    std::shared_ptr<Book> m_book;
};

} // namespace glyphory
