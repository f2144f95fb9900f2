#pragma once
// This device's long-lived link identity: an X25519 key pair whose private half is kept in a key
// store under the service "app.glyphory.studio.identity", account "privateKey". It is made the
// first time a keyed operation needs it and never replaced: a stored value that is not a key
// fails every keyed handshake (naming the file) until someone removes it.
//
// Thread safety: any thread. One process-wide mutex serialises loading and creating, so two
// threads asking at once create at most one key (lock order: identity mutex, then store lock).
// Nothing is cached: every call reads the store again.

#include "core/link/crypto/LinkCrypto.h"
#include "core/link/crypto/LinkFileStore.h"

namespace glyphory {

class LinkIdentity {
public:
    // The stored key, or a new one written to the store. Throws the store's error, or
    // LinkCryptoError(invalidKey) with the item's location when the stored bytes are not a key.
    // When the new key cannot be written, it is discarded and the error thrown.
    static crypto::X25519PrivateKey loadOrCreate(LinkKeyStore& store);
    // The 32-byte public key of the identity in `store`.
    static Bytes publicKey(LinkKeyStore& store);
};

} // namespace glyphory
