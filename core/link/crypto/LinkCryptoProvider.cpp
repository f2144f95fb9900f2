/*
 * Binds the provider's five functions to one file store, and words the log line for a failed
 * encrypted connection.
 */
#include "core/link/crypto/LinkCryptoProvider.h"

#include "core/link/crypto/LinkIdentity.h"
#include "core/link/crypto/LinkLabels.h"
#include "core/link/crypto/LinkPins.h"

namespace glyphory {

LinkCryptoProvider LinkCryptoProvider::standard(LinkFileStore& store)
{
    // The lambdas live on after this call, so they capture the pointer and copies of the pins by
    // value. The store itself is not owned and must outlive the provider and its copies.
    LinkFileStore* s = &store;
    const LinkPins pins(store);
    return LinkCryptoProvider {
        [s] { return LinkIdentity::publicKey(*s); },
        [pins](const std::string& account) { return pins.pinnedKey(account); },
        [pins](const Bytes& key, const std::string& account) { pins.pin(key, account); },
        [pins] { pins.removeAll(); },
        [s](ByteView peerKey, ByteView clientNonce, ByteView hostNonce, bool initiator) {
            return std::make_shared<LinkCipher>(*s, peerKey, clientNonce, hostNonce, initiator);
        },
    };
}

std::string encryptedConnectionFailedLine(const std::exception& error)
{
    return std::string(link::encryptedConnectionFailed) + error.what();
}

} // namespace glyphory
