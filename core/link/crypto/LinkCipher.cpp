/*
 * Derives one key per direction from an X25519 shared secret and both sides' nonces, and seals and
 * opens link payloads with them. A sealed payload starts with a nonce built from a counter,
 * followed by the authenticated ciphertext. Sending and receiving have their own locks, so neither
 * direction waits for the other. A receiver accepts only rising counters, in one step with
 * openPayload or in two with openPayloadAhead and acceptCounter.
 */
#include "core/link/crypto/LinkCipher.h"

#include "core/link/crypto/LinkIdentity.h"
#include "core/link/crypto/LinkLabels.h"
#include "core/wire/BigEndian.h"

#include <openssl/crypto.h>

#include <cstring>
#include <limits>

namespace glyphory {

namespace {
// Wipes derived key material when it goes out of scope, whichever way.
struct Wiped {
    Bytes bytes;
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};
} // namespace

std::uint64_t LinkSealCounter::take()
{
    if (m_exhausted)
        throw LinkCryptoError(LinkCryptoError::Kind::counterExhausted);
    const std::uint64_t counter = m_next;
    // The largest value is still handed out once; the flag then makes later calls throw instead of
    // wrapping to 0. A repeated nonce under the same key would break the encryption.
    if (counter == std::numeric_limits<std::uint64_t>::max())
        m_exhausted = true;
    else
        m_next = counter + 1;
    return counter;
}

LinkCipher::LinkCipher(const crypto::X25519PrivateKey& privateKey, ByteView peerKey, ByteView clientNonce,
    ByteView hostNonce, bool initiator)
{
    deriveKeys(privateKey, peerKey, clientNonce, hostNonce, initiator);
}

LinkCipher::LinkCipher(
    LinkKeyStore& store, ByteView peerKey, ByteView clientNonce, ByteView hostNonce, bool initiator)
{
    deriveKeys(LinkIdentity::loadOrCreate(store), peerKey, clientNonce, hostNonce, initiator);
}

void LinkCipher::deriveKeys(const crypto::X25519PrivateKey& privateKey, ByteView peerKey,
    ByteView clientNonce, ByteView hostNonce, bool initiator)
{
    if (clientNonce.size() != nonceSize || hostNonce.size() != nonceSize)
        throw LinkCryptoError(LinkCryptoError::Kind::invalidNonce);
    Wiped secret { privateKey.sharedSecret(peerKey) };
    // Client nonce first on both sides, whoever runs this; another order would give the two ends
    // different keys.
    Bytes salt(clientNonce.begin(), clientNonce.end());
    salt.insert(salt.end(), hostNonce.begin(), hostNonce.end());
    const auto* label = reinterpret_cast<const std::uint8_t*>(link::sessionKeyLabel.data());
    Wiped keys { crypto::hkdfSha256(secret.bytes, salt, ByteView(label, link::sessionKeyLabel.size()), 64) };
    const ByteView first(keys.bytes.data(), 32);
    const ByteView second(keys.bytes.data() + 32, 32);
    // The ends take the halves crosswise, so the initiator's send key is the other side's receive
    // key.
    m_sendKey.emplace(initiator ? first : second);
    m_receiveKey.emplace(initiator ? second : first);
}

// Binds a payload to its message's type and number, so it does not open under others. Type 2 with
// seq 258 gives 02, six zero bytes, then 01 02.
std::array<std::uint8_t, 9> LinkCipher::additionalData(std::uint8_t type, std::uint64_t seq)
{
    std::array<std::uint8_t, 9> aad {};
    aad[0] = type;
    bigEndian::write64(aad.data() + 1, seq);
    return aad;
}

Bytes LinkCipher::seal(ByteView plaintext, std::uint8_t type, std::uint64_t seq)
{
    Bytes out;
    seal(plaintext, type, seq, out);
    return out;
}

Bytes LinkCipher::open(ByteView sealed, std::uint8_t type, std::uint64_t seq)
{
    Bytes out;
    open(sealed, type, seq, out);
    return out;
}

void LinkCipher::seal(ByteView plaintext, std::uint8_t type, std::uint64_t seq, Bytes& out)
{
    out.resize(plaintext.size() + sealOverhead);
    sealTo(plaintext, type, seq, out.data());
}

// out must have room for the plaintext plus sealOverhead bytes.
void LinkCipher::sealTo(ByteView plaintext, std::uint8_t type, std::uint64_t seq, std::uint8_t* out)
{
    const auto aad = additionalData(type, seq);
    std::lock_guard guard(m_sendLock);
    const auto nonce = nonceFor(m_nextCounter.take());
    std::memcpy(out, nonce.data(), nonce.size());
    m_sendKey->sealTo(nonce, aad, plaintext, out + nonce.size());
}

// Four zero bytes, then the counter in big-endian order; sealedCounter reads it back and refuses
// other leading bytes.
std::array<std::uint8_t, crypto::chachaNonceSize> LinkCipher::nonceFor(std::uint64_t counter)
{
    std::array<std::uint8_t, crypto::chachaNonceSize> nonce {};
    bigEndian::write64(nonce.data() + 4, counter);
    return nonce;
}

// Needs m_receiveLock held, because m_spare is shared. sealed points into payload's own storage,
// so the plaintext goes to the spare and the two are swapped only after opening has succeeded.
void LinkCipher::openIntoSpare(ByteView sealed, const std::array<std::uint8_t, 9>& aad, Bytes& payload)
{
    // The spare usually is the last sealed payload, as large as this one: shrinking it to the
    // plaintext's size writes nothing.
    m_spare.resize(sealed.size() - sealOverhead);
    m_receiveKey->openTo(
        sealed.first(crypto::chachaNonceSize), aad, sealed.subspan(crypto::chachaNonceSize), m_spare.data());
    payload.swap(m_spare);
}

std::uint64_t LinkCipher::sealedCounter(ByteView sealed)
{
    if (sealed.size() < sealOverhead)
        throw LinkCryptoError(LinkCryptoError::Kind::invalidNonce);
    if (sealed[0] != 0 || sealed[1] != 0 || sealed[2] != 0 || sealed[3] != 0)
        throw LinkCryptoError(LinkCryptoError::Kind::invalidNonce);
    return bigEndian::read64(sealed.data() + 4);
}

void LinkCipher::open(ByteView sealed, std::uint8_t type, std::uint64_t seq, Bytes& out)
{
    const std::uint64_t counter = sealedCounter(sealed);
    const auto aad = additionalData(type, seq);
    std::lock_guard guard(m_receiveLock);
    requireFresh(counter);
    out.clear();
    out.reserve(sealed.size() - sealOverhead);
    m_receiveKey->open(
        sealed.first(crypto::chachaNonceSize), aad, sealed.subspan(crypto::chachaNonceSize), out);
    // Stored only after opening, so a frame that fails does not raise the bound for the frames
    // after it.
    m_lastReceivedCounter = counter;
}

// Opens without checking the counter for replay. The caller must pass the returned value to
// acceptCounter, in order of arrival, before relying on the payload.
std::uint64_t LinkCipher::openPayloadAhead(Bytes& payload, std::uint8_t type, std::uint64_t seq)
{
    const ByteView sealed(payload);
    const std::uint64_t counter = sealedCounter(sealed);
    const auto aad = additionalData(type, seq);
    std::lock_guard guard(m_receiveLock);
    openIntoSpare(sealed, aad, payload);
    return counter;
}

void LinkCipher::acceptCounter(std::uint64_t counter)
{
    std::lock_guard guard(m_receiveLock);
    requireFresh(counter);
    m_lastReceivedCounter = counter;
}

void LinkCipher::requireFresh(std::uint64_t counter) const
{
    // Gaps are allowed, repeats and steps back are not: after 7, 9 passes and 8 is then refused.
    if (m_lastReceivedCounter && counter <= *m_lastReceivedCounter)
        throw LinkCryptoError(LinkCryptoError::Kind::replayedFrame);
}

// Reverses openPayloadAhead. With the same key, counter, type and seq, sealing yields the original
// bytes again, so payload must be unchanged since it was opened.
void LinkCipher::resealPayload(Bytes& payload, std::uint8_t type, std::uint64_t seq, std::uint64_t counter)
{
    const auto aad = additionalData(type, seq);
    const auto nonce = nonceFor(counter);
    Bytes sealed(payload.size() + sealOverhead);
    std::memcpy(sealed.data(), nonce.data(), nonce.size());
    {
        std::lock_guard guard(m_receiveLock);
        m_receiveKey->sealTo(nonce, aad, payload, sealed.data() + nonce.size());
    }
    payload = std::move(sealed);
}

void LinkCipher::openPayload(Bytes& payload, std::uint8_t type, std::uint64_t seq)
{
    const ByteView sealed(payload);
    const std::uint64_t counter = sealedCounter(sealed);
    const auto aad = additionalData(type, seq);
    std::lock_guard guard(m_receiveLock);
    requireFresh(counter);
    openIntoSpare(sealed, aad, payload);
    m_lastReceivedCounter = counter;
}

} // namespace glyphory
