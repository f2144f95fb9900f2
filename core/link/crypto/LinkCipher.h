#pragma once
// The session cipher of one admitted link connection: two direction keys agreed with X25519 and
// HKDF-SHA256, and ChaCha20-Poly1305 sealing of message payloads.
//
// Sealed payload: 4 zero bytes, the 8-byte big-endian counter (together the 12-byte nonce), the
// ciphertext (as long as the plaintext), the 16-byte tag. Associated data: the frame's one-byte
// wire code, then seq as 8 bytes big-endian; a payload moved to another kind or seq fails to open.
//
// Thread safety: seal and open may be called from any thread. Each direction has its own lock,
// so a seal and an open can run at the same time; seals are serialised with each other, and so
// are opens. The cipher owns copies of everything it is given; the keys never leave it.

#include "core/link/crypto/LinkCrypto.h"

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

    // The connection's hot paths. sealTo writes the sealed form of `plaintext` (exactly
    // plaintext.size() + sealOverhead bytes) to `out`, e.g. straight behind a frame header.
    // openPayload replaces a sealed `payload` with its plaintext; the buffer it gives back in
    // exchange is the cipher's own, kept from the payload opened before, so a stream of large
    // frames is opened without allocating or touching fresh memory. Same rules and errors as
    // seal and open; a failed open leaves `payload` as it was.
    void sealTo(ByteView plaintext, std::uint8_t type, std::uint64_t seq, std::uint8_t* out);
    void openPayload(Bytes& payload, std::uint8_t type, std::uint64_t seq);

    // Opening where the frame is read, ahead of the reader that judges it: openPayloadAhead
    // opens like openPayload (same errors but replayedFrame, same untouched payload on a
    // failure) and returns the counter, without the replay check, which acceptCounter then
    // makes in the reader's order (replayedFrame when the counter is not above the last one
    // accepted; else it becomes the last). A payload the reader does not take from this cipher
    // after all is turned back into what arrived by resealPayload (the same bytes: one nonce,
    // one key).
    std::uint64_t openPayloadAhead(Bytes& payload, std::uint8_t type, std::uint64_t seq);
    void acceptCounter(std::uint64_t counter);
    void resealPayload(Bytes& payload, std::uint8_t type, std::uint64_t seq, std::uint64_t counter);

    static std::array<std::uint8_t, 9> additionalData(std::uint8_t type, std::uint64_t seq);

private:
    // The counter a sealed payload carries, after the checks that need no lock.
    static std::uint64_t sealedCounter(ByteView sealed);
    // The nonce a payload sealed with `counter` carries.
    static std::array<std::uint8_t, crypto::chachaNonceSize> nonceFor(std::uint64_t counter);
    // Throws replayedFrame unless `counter` is above the last one accepted. Under m_receiveLock.
    void requireFresh(std::uint64_t counter) const;
    // Opens `sealed` into the spare buffer and swaps it into `payload` (untouched on a throw).
    // Under m_receiveLock.
    void openIntoSpare(ByteView sealed, const std::array<std::uint8_t, 9>& aad, Bytes& payload);
    void deriveKeys(const crypto::X25519PrivateKey& privateKey, ByteView peerKey, ByteView clientNonce,
        ByteView hostNonce, bool initiator);

    std::mutex m_sendLock;
    // Guarded by m_sendLock (set once by the constructor):
    std::optional<crypto::ChaChaPolyKey> m_sendKey;
    LinkSealCounter m_nextCounter;

    std::mutex m_receiveLock;
    // Guarded by m_receiveLock (set once by the constructor):
    std::optional<crypto::ChaChaPolyKey> m_receiveKey;
    std::optional<std::uint64_t> m_lastReceivedCounter;
    Bytes m_spare; // openPayload's exchange buffer
};

} // namespace glyphory
