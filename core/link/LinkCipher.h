#pragma once
// The session cipher of one admitted link connection: two direction keys agreed with X25519 and
// HKDF-SHA256, and ChaCha20-Poly1305 sealing of message payloads.
//
// Sealed payload: 4 zero bytes, the 8-byte big-endian counter (together the 12-byte nonce), the
// ciphertext (as long as the plaintext), the 16-byte tag. Associated data: the frame's one-byte
// wire code, then seq as 8 bytes big-endian; a payload moved to another kind or seq fails to open.
//
// Thread safety: seal and open may be called from any thread; one lock serialises them. The
// cipher owns copies of everything it is given; the keys never leave it.

#include "core/link/LinkCrypto.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace glyphory {

class LinkKeyStore;

// The counter rule of sealing: values 0 to 2^64 - 1, each used once; the last one may be used,
// after it every take throws counterExhausted.
class LinkSealCounter {
public:
    explicit LinkSealCounter(std::uint64_t next = 0)
        : m_next(next)
    { }
    std::uint64_t take();

private:
    std::uint64_t m_next;
    bool m_exhausted = false;
};

class LinkCipher {
public:
    static constexpr std::size_t nonceSize = 32; // each hello nonce
    static constexpr std::size_t sealOverhead = 28; // 12-byte nonce + 16-byte tag

    // Agrees the session keys. Throws LinkCryptoError: invalidNonce when a nonce is not 32 bytes
    // (client nonce checked first), invalidKey for a bad peer key or a failed agreement. The
    // initiator (the client role) seals with the first derived key and opens with the second.
    LinkCipher(const crypto::X25519PrivateKey& privateKey, ByteView peerKey, ByteView clientNonce,
        ByteView hostNonce, bool initiator);
    // The same with this device's identity, loaded (or created) from `store` first.
    LinkCipher(
        LinkKeyStore& store, ByteView peerKey, ByteView clientNonce, ByteView hostNonce, bool initiator);

    LinkCipher(const LinkCipher&) = delete;
    LinkCipher& operator=(const LinkCipher&) = delete;

    // Seals a payload for the message of wire code `type` and `seq`. Throws counterExhausted once
    // the counter has run out. A counter value is consumed even if the encryption itself fails.
    Bytes seal(ByteView plaintext, std::uint8_t type, std::uint64_t seq);
    // Opens a sealed payload. Throws invalidNonce (shorter than 28 bytes, or a nonzero prefix),
    // replayedFrame (counter not above the last one opened) or authenticationFailure. A failed
    // open changes nothing; only a successful one moves the replay mark.
    Bytes open(ByteView sealed, std::uint8_t type, std::uint64_t seq);

    // The same two into a caller's buffer (its content replaced, its capacity reused), for paths
    // that seal or open large payloads one after another without a fresh allocation each time.
    void seal(ByteView plaintext, std::uint8_t type, std::uint64_t seq, Bytes& out);
    void open(ByteView sealed, std::uint8_t type, std::uint64_t seq, Bytes& out);

    static std::array<std::uint8_t, 9> additionalData(std::uint8_t type, std::uint64_t seq);

private:
    void deriveKeys(const crypto::X25519PrivateKey& privateKey, ByteView peerKey, ByteView clientNonce,
        ByteView hostNonce, bool initiator);

    std::mutex m_lock;
    // Guarded by m_lock:
    std::optional<crypto::ChaChaPolyKey> m_sendKey;
    std::optional<crypto::ChaChaPolyKey> m_receiveKey;
    LinkSealCounter m_nextCounter;
    std::optional<std::uint64_t> m_lastReceivedCounter;
};

} // namespace glyphory
