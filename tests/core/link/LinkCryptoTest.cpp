// The primitives against the published test vectors of their RFCs.

#include "core/link/crypto/LinkCrypto.h"
#include "tests/core/link/Hex.h"

#include <gtest/gtest.h>

namespace glyphory {
namespace {

using crypto::X25519PrivateKey;
using test::hex;
using test::unhex;

// The bytes are the text alone, with no terminating zero, so the RFC strings enter the MAC and the
// cipher at their exact length.
Bytes ascii(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// Half-open, like an iterator range: range(0x00, 0x0d) gives the 13 bytes 00 to 0c. The bounds are
// int because an end of 0x100 is needed to include the byte 0xff, and it does not fit in a
// uint8_t.
Bytes range(int first, int end)
{
    Bytes out;
    for (int b = first; b < end; ++b)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(LinkCrypto, X25519MatchesRfc7748)
{
    // Section 6.1: both sides derive the same secret from each other's public keys.
    const auto alice = X25519PrivateKey::fromRaw(
        unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    const auto bob = X25519PrivateKey::fromRaw(
        unhex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    // The public key is computed from the private bytes alone, so a mistake in loading or byte
    // order shows here before any exchange is tried.
    EXPECT_EQ(hex(alice.publicKey()), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(hex(bob.publicKey()), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const std::string shared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";
    EXPECT_EQ(hex(alice.sharedSecret(bob.publicKey())), shared);
    EXPECT_EQ(hex(bob.sharedSecret(alice.publicKey())), shared);
    // The raw form must be the bytes that were loaded, not the clamped scalar. X25519 clears the
    // low three bits of the first byte when it multiplies, so a clamped copy of Alice's key would
    // begin with 70 instead of 77.
    EXPECT_EQ(
        hex(alice.rawRepresentation()), "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");

    // Section 5.2, first vector: a scalar and a u-coordinate given directly.
    const auto scalar = X25519PrivateKey::fromRaw(
        unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"));
    // This scalar is not clamped as given: its first byte a5 counts as a0 in the multiplication.
    // The vector therefore matches only if sharedSecret clamps the scalar itself.
    EXPECT_EQ(
        hex(scalar.sharedSecret(unhex("e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"))),
        "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
}

TEST(LinkCrypto, X25519RefusesBadKeys)
{
    const auto key = X25519PrivateKey::generate();
    struct Case {
        const char* name;
        Bytes peer;
    };
    // The first two peers fail on length. The other two have the right 32 bytes but are points of
    // low order: a clamped scalar is a multiple of 8, so every private key takes them to the
    // all-zero secret, and the result would not depend on our key at all.
    const Case cases[] = {
        { "31 bytes", Bytes(31, 9) },
        { "33 bytes", Bytes(33, 9) },
        { "the zero point (low order: all-zero secret)", Bytes(32, 0) },
        { "the point of order 8 (low order)",
            unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800") },
    };
    for (const auto& c : cases) {
        try {
            key.sharedSecret(c.peer);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const LinkCryptoError& e) {
            // Wrong length and low order report the same kind, so a caller needs one branch for an
            // unusable peer key.
            EXPECT_EQ(e.kind(), LinkCryptoError::Kind::invalidKey) << c.name;
        }
    }
    // A private key of the wrong length is refused on loading, not padded to 32 bytes.
    EXPECT_THROW(X25519PrivateKey::fromRaw(Bytes(16, 1)), LinkCryptoError);
    EXPECT_NE(X25519PrivateKey::generate().publicKey(), key.publicKey());
}

TEST(LinkCrypto, HkdfSha256MatchesRfc5869)
{
    struct Case {
        int number;
        Bytes ikm, salt, info;
        std::size_t length;
        const char* okm;
    };
    // SHA-256 yields 32 bytes a block, so the lengths make the expansion chain blocks and cut the
    // last one: 42 is 32 + 10, and 82 is 32 + 32 + 18. Case 3 passes an empty salt and empty info,
    // which must be accepted as valid input.
    const Case cases[] = {
        { 1, Bytes(22, 0x0b), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865" },
        { 2, range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
            "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09"
            "da3275600c"
            "2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87" },
        { 3, Bytes(22, 0x0b), {}, {}, 42,
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(crypto::hkdfSha256(c.ikm, c.salt, c.info, c.length)), c.okm)
            << "test case " << c.number;
}

TEST(LinkCrypto, HmacSha256MatchesRfc4231)
{
    const std::string longKeyText
        = "This is a test using a larger than block-size key and a larger than block-size "
          "data. The key needs to be hashed before being used by the HMAC algorithm.";
    struct Case {
        int number;
        Bytes key, data;
        const char* mac;
    };
    // The numbers are the RFC's own; its case 5 shows a tag cut to 128 bits, which has no full MAC
    // to compare. The keys fall on both sides of the 64-byte block: "Jefe" is padded with zeros,
    // while the 131-byte keys of cases 6 and 7 are hashed first.
    const Case cases[] = {
        { 1, Bytes(20, 0x0b), ascii("Hi There"),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { 2, ascii("Jefe"), ascii("what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { 3, Bytes(20, 0xaa), Bytes(50, 0xdd),
            "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
        { 4, range(0x01, 0x1a), Bytes(50, 0xcd),
            "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
        { 6, Bytes(131, 0xaa), ascii("Test Using Larger Than Block-Size Key - Hash Key First"),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        { 7, Bytes(131, 0xaa), ascii(longKeyText),
            "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
    };
    for (const auto& c : cases) {
        const auto mac = crypto::hmacSha256(c.key, c.data);
        EXPECT_EQ(hex(mac), c.mac) << "test case " << c.number;
    }
}

TEST(LinkCrypto, ChaCha20Poly1305MatchesRfc8439AndRefusesAnyChange)
{
    // Section 2.8.2.
    const Bytes key = range(0x80, 0xa0);
    const Bytes nonce = unhex("070000004041424344454647");
    const Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const Bytes plaintext
        = ascii("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for "
                "the future, sunscreen would be it.");
    const std::string expected = "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca"
                                 "9671282fafb69da92728b1a71de0a9e06"
                                 "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808"
                                 "b4831d7bc3ff4def08e4b7a9de576d265"
                                 "86cec64b6116"
                                 "1ae10b594f09e26a7e902ecbd0600691";
    crypto::ChaChaPolyKey cipher(key);
    Bytes sealed;
    cipher.seal(nonce, aad, plaintext, sealed);
    // The output is ciphertext followed by tag in one buffer: 114 bytes of text and 16 of tag make
    // 130.
    EXPECT_EQ(hex(sealed), expected);
    // The same context seals again identically: only the nonce is set per call.
    Bytes again;
    cipher.seal(nonce, aad, plaintext, again);
    EXPECT_EQ(again, sealed);

    Bytes opened;
    cipher.open(nonce, aad, sealed, opened);
    EXPECT_EQ(opened, plaintext);

    // Flipping any single bit of ciphertext, tag or associated data fails, and nothing is output.
    for (std::size_t i = 0; i < sealed.size() + aad.size(); i += 7) {
        Bytes s = sealed;
        Bytes a = aad;
        if (i < s.size())
            s[i] ^= 0x01;
        else
            a[i - s.size()] ^= 0x80;
        // The marker byte shows whether a failed open touched its output: clearing it or writing
        // unverified plaintext would both break the comparison after the catch.
        Bytes out = { 0xee };
        try {
            cipher.open(nonce, a, s, out);
            ADD_FAILURE() << "a change at byte " << i << " was accepted";
        } catch (const LinkCryptoError& e) {
            EXPECT_EQ(e.kind(), LinkCryptoError::Kind::authenticationFailure);
        }
        EXPECT_EQ(out, Bytes { 0xee });
    }
    // After failures the context still opens good data.
    opened.clear();
    cipher.open(nonce, aad, sealed, opened);
    EXPECT_EQ(opened, plaintext);
}

TEST(LinkCrypto, ConstantTimeEqualComparesContentAndSize)
{
    EXPECT_TRUE(crypto::constantTimeEqual(Bytes { 1, 2, 3 }, Bytes { 1, 2, 3 }));
    EXPECT_FALSE(crypto::constantTimeEqual(Bytes { 1, 2, 3 }, Bytes { 1, 2, 4 }));
    // Equal up to the shorter length is still unequal, so a truncated value can't pass as a match.
    EXPECT_FALSE(crypto::constantTimeEqual(Bytes { 1, 2, 3 }, Bytes { 1, 2 }));
    EXPECT_EQ(crypto::randomBytes(32).size(), 32u);
}

} // namespace
} // namespace glyphory
