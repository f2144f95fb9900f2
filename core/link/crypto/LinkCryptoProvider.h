#pragma once
// The five operations through which the link session reaches its keys and makes ciphers. The
// standard provider works over one file store; a test or another store can stand in without
// the handshake changing.

#include "core/link/crypto/LinkCipher.h"
#include "core/link/crypto/LinkFileStore.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace glyphory {

struct LinkCryptoProvider {
    std::function<Bytes()> publicKey; // may throw
    std::function<std::optional<Bytes>(const std::string& account)> pinned; // never throws
    std::function<void(const Bytes& key, const std::string& account)> pin; // never throws
    std::function<void()> forget; // never throws
    std::function<std::shared_ptr<LinkCipher>(ByteView peerKey, ByteView clientNonce, ByteView hostNonce,
        bool initiator)>
        cipher; // may throw

    // Identity, pins and ciphers over `store`.
    static LinkCryptoProvider standard(LinkFileStore& store);
};

// The event-log line for a keyed handshake step that failed: "Encrypted connection failed: "
// followed by the error's sentence (which names the file when the identity is damaged).
std::string encryptedConnectionFailedLine(const std::exception& error);

} // namespace glyphory
