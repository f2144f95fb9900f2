/*
 * Hands out the device's private key: the stored one if there is one, otherwise a fresh key,
 * returned only once the store has accepted it. A stored value of the wrong size throws and is
 * left in place. Asking for the public key takes the same path, so it can create the pair.
 */
#include "core/link/crypto/LinkIdentity.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/wire/LinkLog.h"

#include <openssl/crypto.h>

#include <mutex>

namespace glyphory {

namespace {
std::mutex identityMutex;
} // namespace

crypto::X25519PrivateKey LinkIdentity::loadOrCreate(LinkKeyStore& store)
{
    const std::string service(link::identityService);
    const std::string account(link::identityAccount);
    // The store's lock covers one read or one write; this one spans both, or a second thread could
    // overwrite a key just handed out.
    std::lock_guard guard(identityMutex);
    if (auto stored = store.read(service, account)) {
        if (stored->size() != crypto::x25519KeySize) {
            const std::string sentence = "The link identity key in " + store.location(service, account)
                + " is damaged (" + std::to_string(stored->size())
                + " bytes instead of 32); remove the file to make a new identity and pair again.";
            OPENSSL_cleanse(stored->data(), stored->size());
            qCWarning(linkLog, "%s", sentence.c_str());
            throw LinkCryptoError(LinkCryptoError::Kind::invalidKey, sentence);
        }
        auto key = crypto::X25519PrivateKey::fromRaw(*stored);
        OPENSSL_cleanse(stored->data(), stored->size());
        return key;
    }
    auto key = crypto::X25519PrivateKey::generate();
    Bytes raw = key.rawRepresentation();
    try {
        store.write(raw, service, account);
    } catch (...) {
        OPENSSL_cleanse(raw.data(), raw.size());
        throw;
    }
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

Bytes LinkIdentity::publicKey(LinkKeyStore& store)
{
    return loadOrCreate(store).publicKey();
}

} // namespace glyphory
