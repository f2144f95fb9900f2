#pragma once
// The link's cryptographic primitives on OpenSSL 3 EVP: X25519 key agreement, HKDF-SHA256,
// HMAC-SHA256, ChaCha20-Poly1305 and the system's random generator. Every OpenSSL handle is
// owned by a unique_ptr, so an early return or a throw never leaks one.
//
// Thread safety: the free functions may be called from any thread. An X25519PrivateKey may be
// shared read-only between threads; a ChaChaPolyKey is not thread safe (LinkCipher guards its
// own pair with its lock).

#include "core/support/Base64.h"
#include "core/support/Error.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

struct evp_pkey_st;
struct evp_cipher_ctx_st;

namespace glyphory {

using ByteView = std::span<const std::uint8_t>;

// A failure of the link's cryptography. The first four kinds are the link's own rules; the last
// three are what the crypto library reports (a bad key, a tag that does not verify, a library
// failure). what() is a sentence a user can read; kind() is what code decides on.
class LinkCryptoError : public Error {
public:
    enum class Kind {
        invalidNonce, // handshake nonce not 32 bytes; sealed payload short or not 4 zero bytes first
        counterExhausted, // a seal after the last counter value was used
        replayedFrame, // a sealed payload whose counter is not above the last one accepted
        invalidKey, // a key of the wrong size, or an agreement that gives no secret
        authenticationFailure, // the Poly1305 tag does not match
        randomUnavailable, // the system's random generator gave no bytes
        library, // OpenSSL failed in a way the caller cannot fix
    };

    LinkCryptoError(Kind kind, const std::string& sentence)
        : Error(sentence)
        , m_kind(kind)
    { }
    explicit LinkCryptoError(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

namespace crypto {

struct PkeyFree {
    void operator()(evp_pkey_st* key) const;
};
using PkeyPtr = std::unique_ptr<evp_pkey_st, PkeyFree>;

struct CipherCtxFree {
    void operator()(evp_cipher_ctx_st* ctx) const;
};
using CipherCtxPtr = std::unique_ptr<evp_cipher_ctx_st, CipherCtxFree>;

inline constexpr std::size_t x25519KeySize = 32;
inline constexpr std::size_t chachaKeySize = 32;
inline constexpr std::size_t chachaNonceSize = 12;
inline constexpr std::size_t poly1305TagSize = 16;

// An X25519 private key. Copies share the same immutable OpenSSL key.
class X25519PrivateKey {
public:
    // A fresh random key; throws LinkCryptoError.
    static X25519PrivateKey generate();
    // From the 32-byte raw form; anything else throws LinkCryptoError(invalidKey).
    static X25519PrivateKey fromRaw(ByteView raw);

    // The 32-byte raw private key. The caller should wipe it when done with it.
    Bytes rawRepresentation() const;
    // The 32-byte raw public key.
    Bytes publicKey() const;
    // X25519 with the peer's 32-byte raw public key. A key of another size, or a low-order point
    // (which gives an all-zero secret) throws LinkCryptoError(invalidKey).
    Bytes sharedSecret(ByteView peerPublicKey) const;

private:
    explicit X25519PrivateKey(std::shared_ptr<evp_pkey_st> key)
        : m_key(std::move(key))
    { }
    std::shared_ptr<evp_pkey_st> m_key;
};

// HKDF-SHA256 (RFC 5869), extract and expand. length is at most 255 × 32.
Bytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length);

// HMAC-SHA256 (RFC 2104) of data under key: 32 bytes.
std::array<std::uint8_t, 32> hmacSha256(ByteView key, ByteView data);

// Comparison whose time does not depend on where the inputs differ (equal sizes only).
bool constantTimeEqual(ByteView a, ByteView b);

// count bytes from the system's cryptographically secure generator; throws LinkCryptoError.
Bytes randomBytes(std::size_t count);

// One ChaCha20-Poly1305 key (RFC 8439) with its two prepared contexts, so that each seal or
// open only sets a nonce. Not thread safe.
class ChaChaPolyKey {
public:
    explicit ChaChaPolyKey(ByteView key); // 32 bytes, else LinkCryptoError(invalidKey)

    // Appends ciphertext (same length as plaintext) and the 16-byte tag to `out`.
    void seal(ByteView nonce, ByteView associatedData, ByteView plaintext, Bytes& out);
    // Opens ciphertext followed by its tag; appends the plaintext to `out` only when the tag
    // verifies, else throws LinkCryptoError(authenticationFailure) and leaves `out` as it was.
    void open(ByteView nonce, ByteView associatedData, ByteView ciphertextAndTag, Bytes& out);

    // The same into memory the caller provides: `out` has room for plaintext.size() + 16 bytes
    // (seal) or ciphertextAndTag.size() - 16 bytes (open). `out` may be the input's own first
    // byte (in place); any other overlap with the input is not allowed. A failed open wipes
    // what it wrote before it throws.
    void sealTo(ByteView nonce, ByteView associatedData, ByteView plaintext, std::uint8_t* out);
    void openTo(ByteView nonce, ByteView associatedData, ByteView ciphertextAndTag, std::uint8_t* out);

private:
    CipherCtxPtr m_seal;
    CipherCtxPtr m_open;
};

} // namespace crypto
} // namespace glyphory
