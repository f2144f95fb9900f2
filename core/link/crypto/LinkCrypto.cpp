/*
 * Wraps OpenSSL's EVP calls so that each operation returns a complete result or throws
 * LinkCryptoError. Algorithm objects are fetched once and shared, while key agreement, HKDF and
 * HMAC build a new context per call. ChaChaPolyKey instead keeps two contexts with the key already
 * set, one per direction; its seal and open grow the caller's buffer and hand the work to sealTo
 * and openTo. When an OpenSSL call fails, the error queue is cleared before the throw, and buffers
 * that may hold private keys, secrets or unverified plaintext are wiped.
 */
#include "core/link/crypto/LinkCrypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>

namespace glyphory {

namespace {
std::string sentenceFor(LinkCryptoError::Kind kind)
{
    // There is no default label, so a compiler can warn when a new kind has no sentence. The
    // library kind breaks out to the general sentence below, which also covers a value outside the
    // enum.
    switch (kind) {
    case LinkCryptoError::Kind::invalidNonce:
        return "The encrypted link received a malformed nonce.";
    case LinkCryptoError::Kind::counterExhausted:
        return "The encrypted link has used up its message counter and must be set up again.";
    case LinkCryptoError::Kind::replayedFrame:
        return "The encrypted link received a frame it had already seen.";
    case LinkCryptoError::Kind::invalidKey:
        return "The encrypted link was given a key that is not valid.";
    case LinkCryptoError::Kind::authenticationFailure:
        return "An encrypted frame failed its authenticity check.";
    case LinkCryptoError::Kind::randomUnavailable:
        return "The system could not provide random numbers for the encrypted link.";
    case LinkCryptoError::Kind::library:
        break;
    }
    return "The encryption library failed.";
}
} // namespace

LinkCryptoError::LinkCryptoError(Kind kind)
    : LinkCryptoError(kind, sentenceFor(kind))
{ }

namespace crypto {

// Defined here because the header only forward-declares the OpenSSL types; code that includes it
// needs no OpenSSL headers.
void PkeyFree::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

void CipherCtxFree::operator()(evp_cipher_ctx_st* ctx) const
{
    EVP_CIPHER_CTX_free(ctx);
}

namespace {

struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// Because this never returns, callers can use a handle straight after their check without an else
// branch. The step ends up in what(), so "HKDF" reads as "The encryption library failed (HKDF)."
[[noreturn]] void libraryFailure(const char* step)
{
    // The queue holds OpenSSL's own detail; it is of no use to a user but must not leak into the
    // next caller's error report.
    ERR_clear_error();
    throw LinkCryptoError(
        LinkCryptoError::Kind::library, std::string("The encryption library failed (") + step + ").");
}

// Fetched once: fetching per call costs more than sealing a small payload.
const EVP_CIPHER* chachaPoly()
{
    // Initialisation of a function-local static is thread safe. A failed fetch is stored as null
    // and not tried again, so each later call throws as well.
    static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher { EVP_CIPHER_fetch(
        nullptr, "ChaCha20-Poly1305", nullptr) };
    if (!cipher)
        libraryFailure("ChaCha20-Poly1305 unavailable");
    return cipher.get();
}

// The returned pointer is borrowed from the static and must not be freed by the caller; the same
// holds for hkdf and chachaPoly.
EVP_MAC* hmac()
{
    static const std::unique_ptr<EVP_MAC, MacFree> mac { EVP_MAC_fetch(nullptr, "HMAC", nullptr) };
    if (!mac)
        libraryFailure("HMAC unavailable");
    return mac.get();
}

EVP_KDF* hkdf()
{
    static const std::unique_ptr<EVP_KDF, KdfFree> kdf { EVP_KDF_fetch(nullptr, "HKDF", nullptr) };
    if (!kdf)
        libraryFailure("HKDF unavailable");
    return kdf.get();
}

void* mutableData(ByteView bytes)
{
    // OSSL_PARAM takes non-const pointers even for inputs it only reads.
    return const_cast<std::uint8_t*>(bytes.data());
}

// EVP update calls and RAND_bytes take int lengths, so a plain cast could turn a large size
// negative. 2147483647 passes; 2147483648 throws.
int checkedInt(std::size_t size)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        throw LinkCryptoError(
            LinkCryptoError::Kind::library, "The data is too large to encrypt in one piece.");
    return static_cast<int>(size);
}

} // namespace

X25519PrivateKey X25519PrivateKey::generate()
{
    PkeyCtxPtr ctx { EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr) };
    EVP_PKEY* key = nullptr;
    // The null check comes first, so the later calls never see a missing context. Keygen allocates
    // the key itself because the pointer starts out null.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &key) <= 0)
        libraryFailure("X25519 key generation");
    // The shared_ptr takes ownership of the key, and frees it even if allocating its own control
    // block throws.
    return X25519PrivateKey(std::shared_ptr<evp_pkey_st>(key, PkeyFree {}));
}

X25519PrivateKey X25519PrivateKey::fromRaw(ByteView raw)
{
    if (raw.size() != x25519KeySize)
        throw LinkCryptoError(LinkCryptoError::Kind::invalidKey,
            "The private key has " + std::to_string(raw.size()) + " bytes instead of 32.");
    // OpenSSL copies the raw bytes into its key object, so the caller may wipe its buffer as soon
    // as this returns.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, raw.data(), raw.size());
    if (!key)
        libraryFailure("X25519 private key");
    return X25519PrivateKey(std::shared_ptr<evp_pkey_st>(key, PkeyFree {}));
}

Bytes X25519PrivateKey::rawRepresentation() const
{
    Bytes out(x25519KeySize);
    std::size_t size = out.size();
    // size goes in as the buffer's capacity and comes back as the number of bytes written, hence
    // the second check.
    if (EVP_PKEY_get_raw_private_key(m_key.get(), out.data(), &size) <= 0 || size != x25519KeySize) {
        // A failed export may have left part of the private key in the buffer, so it is wiped
        // before the throw releases the memory.
        OPENSSL_cleanse(out.data(), out.size());
        libraryFailure("X25519 private key export");
    }
    return out;
}

Bytes X25519PrivateKey::publicKey() const
{
    Bytes out(x25519KeySize);
    std::size_t size = out.size();
    if (EVP_PKEY_get_raw_public_key(m_key.get(), out.data(), &size) <= 0 || size != x25519KeySize)
        libraryFailure("X25519 public key export");
    return out;
}

Bytes X25519PrivateKey::sharedSecret(ByteView peerPublicKey) const
{
    if (peerPublicKey.size() != x25519KeySize)
        throw LinkCryptoError(LinkCryptoError::Kind::invalidKey,
            "The peer's public key has " + std::to_string(peerPublicKey.size()) + " bytes instead of 32.");
    PkeyPtr peer { EVP_PKEY_new_raw_public_key_ex(
        nullptr, "X25519", nullptr, peerPublicKey.data(), peerPublicKey.size()) };
    if (!peer)
        libraryFailure("X25519 public key");
    PkeyCtxPtr ctx { EVP_PKEY_CTX_new_from_pkey(nullptr, m_key.get(), nullptr) };
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0)
        libraryFailure("X25519 agreement");
    // A refusal here is put down to the peer's key, so it is reported as invalidKey and not as a
    // library failure. It bypasses libraryFailure, which is why the queue is cleared by hand.
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0) {
        ERR_clear_error();
        throw LinkCryptoError(LinkCryptoError::Kind::invalidKey);
    }
    Bytes secret(x25519KeySize);
    std::size_t size = secret.size();
    // OpenSSL refuses an all-zero result (a low-order peer point): no usable secret.
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &size) <= 0 || size != x25519KeySize) {
        ERR_clear_error();
        OPENSSL_cleanse(secret.data(), secret.size());
        throw LinkCryptoError(
            LinkCryptoError::Kind::invalidKey, "The peer's public key gives no usable shared secret.");
    }
    return secret;
}

Bytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length)
{
    // HKDF numbers its 32-byte output blocks with one byte, so at most 255 blocks exist: 8160
    // bytes pass, 8161 throw.
    if (length == 0 || length > 255 * 32)
        throw LinkCryptoError(LinkCryptoError::Kind::library, "The key derivation length is out of range.");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx { EVP_KDF_CTX_new(hkdf()) };
    if (!ctx)
        libraryFailure("HKDF context");
    // The parameters store pointers, not copies, so this array and the input views must stay alive
    // until the derive call. A length of 0 tells OpenSSL to measure the string itself.
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker. Without a salt, info moves to index 2
    // and the marker to index 3.
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++]
        = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mutableData(inputKey), inputKey.size());
    // An absent salt is the RFC's string of zeros; OpenSSL wants the parameter left out for that.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size());
    params[n] = OSSL_PARAM_construct_end();
    Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) <= 0)
        libraryFailure("HKDF");
    return out;
}

std::array<std::uint8_t, 32> hmacSha256(ByteView key, ByteView data)
{
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx { EVP_MAC_CTX_new(hmac()) };
    if (!ctx)
        libraryFailure("HMAC context");
    char digest[] = "SHA256";
    const OSSL_PARAM params[]
        = { OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end() };
    // An empty key is legal for HMAC; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t emptyKey = 0;
    std::array<std::uint8_t, 32> out {};
    std::size_t size = 0;
    // The key pointer is swapped for an empty key but the size stays 0, so the placeholder byte is
    // never part of the key.
    if (EVP_MAC_init(ctx.get(), key.empty() ? &emptyKey : key.data(), key.size(), params) <= 0
        || EVP_MAC_update(ctx.get(), data.data(), data.size()) <= 0
        || EVP_MAC_final(ctx.get(), out.data(), &size, out.size()) <= 0 || size != out.size())
        libraryFailure("HMAC");
    return out;
}

bool constantTimeEqual(ByteView a, ByteView b)
{
    // The sizes must be compared first, since CRYPTO_memcmp reads a.size() bytes from both sides.
    // Two empty views are equal.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes randomBytes(std::size_t count)
{
    Bytes out(count);
    // A count of 0 returns an empty buffer without asking the generator. RAND_bytes signals
    // success only with 1; its failures are 0 or negative.
    if (count > 0 && RAND_bytes(out.data(), checkedInt(count)) != 1) {
        ERR_clear_error();
        throw LinkCryptoError(LinkCryptoError::Kind::randomUnavailable);
    }
    return out;
}

ChaChaPolyKey::ChaChaPolyKey(ByteView key)
    : m_seal(EVP_CIPHER_CTX_new())
    , m_open(EVP_CIPHER_CTX_new())
{
    if (key.size() != chachaKeySize)
        throw LinkCryptoError(LinkCryptoError::Kind::invalidKey,
            "The session key has " + std::to_string(key.size()) + " bytes instead of 32.");
    // The key is set with no nonce; sealTo and openTo supply one per call.
    if (!m_seal || !m_open
        || EVP_EncryptInit_ex2(m_seal.get(), chachaPoly(), key.data(), nullptr, nullptr) != 1
        || EVP_DecryptInit_ex2(m_open.get(), chachaPoly(), key.data(), nullptr, nullptr) != 1)
        libraryFailure("ChaCha20-Poly1305 key");
}

// With 12 bytes already in `out` and 100 of plaintext, the buffer grows to 128 and writing starts
// at offset 12; a throw shrinks it back to 12. The input views must not point into `out`, because
// the resize may move its memory.
void ChaChaPolyKey::seal(ByteView nonce, ByteView associatedData, ByteView plaintext, Bytes& out)
{
    const std::size_t start = out.size();
    out.resize(start + plaintext.size() + poly1305TagSize);
    try {
        sealTo(nonce, associatedData, plaintext, out.data() + start);
    } catch (...) {
        out.resize(start);
        throw;
    }
}

void ChaChaPolyKey::open(ByteView nonce, ByteView associatedData, ByteView ciphertextAndTag, Bytes& out)
{
    // Checked before the subtraction below, which would wrap around for fewer than 16 bytes.
    // Exactly 16 bytes is a bare tag and opens to an empty plaintext.
    if (ciphertextAndTag.size() < poly1305TagSize)
        throw LinkCryptoError(LinkCryptoError::Kind::authenticationFailure);
    const std::size_t start = out.size();
    out.resize(start + ciphertextAndTag.size() - poly1305TagSize);
    try {
        openTo(nonce, associatedData, ciphertextAndTag, out.data() + start);
    } catch (...) {
        out.resize(start);
        throw;
    }
}

// The order is fixed by the AEAD: nonce, associated data (marked by a null output), plaintext,
// final, and only then the tag. An empty plaintext still yields a tag. Nothing here detects a
// repeated nonce, so the caller must use each one once per key.
void ChaChaPolyKey::sealTo(ByteView nonce, ByteView associatedData, ByteView plaintext, std::uint8_t* out)
{
    if (nonce.size() != chachaNonceSize)
        throw LinkCryptoError(LinkCryptoError::Kind::invalidNonce);
    EVP_CIPHER_CTX* ctx = m_seal.get();
    int len = 0;
    // The key stays in the context; setting only the nonce restarts the stream and the tag.
    if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1
        || (!associatedData.empty()
            && EVP_EncryptUpdate(ctx, nullptr, &len, associatedData.data(), checkedInt(associatedData.size()))
                != 1)
        || (!plaintext.empty()
            && EVP_EncryptUpdate(ctx, out, &len, plaintext.data(), checkedInt(plaintext.size())) != 1)
        || EVP_EncryptFinal_ex(ctx, out, &len) != 1
        || EVP_CIPHER_CTX_ctrl(
               ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(poly1305TagSize), out + plaintext.size())
            != 1)
        libraryFailure("ChaCha20-Poly1305 seal");
}

void ChaChaPolyKey::openTo(
    ByteView nonce, ByteView associatedData, ByteView ciphertextAndTag, std::uint8_t* out)
{
    if (nonce.size() != chachaNonceSize)
        throw LinkCryptoError(LinkCryptoError::Kind::invalidNonce);
    if (ciphertextAndTag.size() < poly1305TagSize)
        throw LinkCryptoError(LinkCryptoError::Kind::authenticationFailure);
    // For 116 bytes of input, the first 100 are ciphertext and the tag starts at offset 100.
    const std::size_t textSize = ciphertextAndTag.size() - poly1305TagSize;
    EVP_CIPHER_CTX* ctx = m_open.get();
    int len = 0;
    // The tag is read before an in-place open overwrites anything; the control call takes a
    // non-const pointer, so it gets a copy.
    std::array<std::uint8_t, poly1305TagSize> tag {};
    std::memcpy(tag.data(), ciphertextAndTag.data() + textSize, poly1305TagSize);
    if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1
        || (!associatedData.empty()
            && EVP_DecryptUpdate(ctx, nullptr, &len, associatedData.data(), checkedInt(associatedData.size()))
                != 1)
        || (textSize > 0
            && EVP_DecryptUpdate(ctx, out, &len, ciphertextAndTag.data(), checkedInt(textSize)) != 1)
        || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(poly1305TagSize), tag.data())
            != 1) {
        // Part of the plaintext may already be written, so the whole range is wiped. After an
        // in-place open this also destroys the ciphertext; a caller that needs it after a failure
        // must open into another buffer.
        OPENSSL_cleanse(out, textSize);
        libraryFailure("ChaCha20-Poly1305 open");
    }
    // The tag comparison happens here, after all plaintext has been written to `out`, so `out`
    // must not be used until this call succeeds.
    if (EVP_DecryptFinal_ex(ctx, out, &len) != 1) {
        // Unauthenticated plaintext never leaves this function.
        ERR_clear_error();
        OPENSSL_cleanse(out, textSize);
        throw LinkCryptoError(LinkCryptoError::Kind::authenticationFailure);
    }
}

} // namespace crypto
} // namespace glyphory
