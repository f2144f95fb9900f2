/*
 * Exercises the cipher that protects payloads between a client and a host. Most tests build both
 * ends from one set of keys and nonces, seal on one side and open on the other with the same kind
 * and sequence number. They share a few helpers for text and expected errors. Failures are checked
 * for their error kind and for leaving the receiver able to open the next genuine payload. The
 * last test replaces the client with a Python script to confirm the format from outside.
 */
#include "core/link/crypto/LinkCipher.h"
#include "tests/core/link/Hex.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace glyphory {
namespace {

using crypto::X25519PrivateKey;
using test::hex;
using test::unhex;
using Kind = LinkCryptoError::Kind;

// Two ends of one link. The keys and nonces are declared before the ciphers because members are
// initialised in that order. Both ciphers take the nonces as client then host; only the last
// argument, true for the client, tells the roles apart.
struct Pair {
    X25519PrivateKey clientKey = X25519PrivateKey::generate();
    X25519PrivateKey hostKey = X25519PrivateKey::generate();
    Bytes clientNonce = crypto::randomBytes(32);
    Bytes hostNonce = crypto::randomBytes(32);
    LinkCipher client { clientKey, hostKey.publicKey(), clientNonce, hostNonce, true };
    LinkCipher host { hostKey, clientKey.publicKey(), clientNonce, hostNonce, false };
};

Bytes text(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Runs `body` and returns the kind of LinkCryptoError it threw (or fails the test).
template<class F> std::optional<Kind> errorOf(F&& body)
{
    // Other exception types pass through and fail the test. An empty result means that nothing was
    // thrown.
    try {
        body();
    } catch (const LinkCryptoError& e) {
        return e.kind();
    }
    return std::nullopt;
}

TEST(LinkCipher, BothRolesAgreeOnSeparateDirectionKeys)
{
    Pair p;
    const Bytes hello = text("from the tablet");
    const Bytes reply = text("from the desktop");
    EXPECT_EQ(p.host.open(p.client.seal(hello, 43, 7), 43, 7), hello);
    EXPECT_EQ(p.client.open(p.host.seal(reply, 61, 1), 61, 1), reply);

    // Each direction has its own key: a payload the client sealed does not open as if the host
    // had sealed it, and two initiators never understand each other.
    LinkCipher otherClient(p.hostKey, p.clientKey.publicKey(), p.clientNonce, p.hostNonce, true);
    // `otherClient` has the right secret and nonces and differs from the host only in its role, so
    // the refusal comes from the direction keys alone.
    EXPECT_EQ(
        errorOf([&] { otherClient.open(p.client.seal(hello, 43, 8), 43, 8); }), Kind::authenticationFailure);
    // Nonces are bound into the keys, in their order.
    LinkCipher swapped(p.hostKey, p.clientKey.publicKey(), p.hostNonce, p.clientNonce, false);
    // Here the role is right and only the two nonces have changed places.
    EXPECT_EQ(
        errorOf([&] { swapped.open(p.client.seal(hello, 43, 9), 43, 9); }), Kind::authenticationFailure);
}

TEST(LinkCipher, SealedLayoutIsZeroPrefixCounterCiphertextTag)
{
    Pair p;
    const Bytes first = p.client.seal({}, 20, 0);
    // An empty message still takes 28 bytes: 4 zero bytes, an 8-byte counter and a 16-byte tag.
    ASSERT_EQ(first.size(), 28u);
    EXPECT_EQ(hex(ByteView(first).first(12)), std::string(24, '0')); // counter 0
    EXPECT_EQ(p.host.open(first, 20, 0), Bytes {});

    const Bytes second = p.client.seal(Bytes(100, 0x55), 43, 12);
    ASSERT_EQ(second.size(), 128u);
    // The counter goes up by one for each seal, whatever the sequence number does: that jumped
    // from 0 to 12 while the counter went from 0 to 1.
    EXPECT_EQ(hex(ByteView(second).first(12)), "000000000000000000000001");
    // Cutting off 12 bytes in front and 16 behind leaves just the ciphertext.
    EXPECT_NE(Bytes(second.begin() + 12, second.end() - 16), Bytes(100, 0x55));
    // The kind comes first as one byte, 43 being 0x2b, then the sequence number in 8 bytes,
    // highest byte first.
    EXPECT_EQ(hex(LinkCipher::additionalData(43, 0x0102030405060708ull)), "2b0102030405060708");
}

TEST(LinkCipher, RefusesMalformedTamperedAndMovedPayloadsWithoutLosingItsPlace)
{
    Pair p;
    const Bytes good = p.client.seal(text("payload"), 43, 5);
    // Works on a copy, so `good` stays intact for the final check. XOR with a nonzero mask is
    // certain to alter the byte.
    auto changed = [&](std::size_t at, std::uint8_t mask) {
        Bytes b = good;
        b[at] ^= mask;
        return b;
    };
    struct Case {
        const char* name;
        Bytes sealed;
        std::uint8_t type;
        std::uint64_t seq;
        Kind expected;
    };
    // Cases that break the layout, by length or by the zero prefix, must report invalidNonce. The
    // others are well formed and fail only at the tag. In "counter changed" the flipped bit turns
    // counter 0 into 4, which is not a replay, so the tag has to catch it.
    const Case cases[] = {
        { "27 bytes", Bytes(27, 0), 43, 5, Kind::invalidNonce },
        { "empty", Bytes {}, 43, 5, Kind::invalidNonce },
        { "nonzero prefix", changed(0, 0x01), 43, 5, Kind::invalidNonce },
        { "nonzero fourth byte", changed(3, 0x80), 43, 5, Kind::invalidNonce },
        { "28 bytes with a wrong tag", Bytes(28, 0), 43, 5, Kind::authenticationFailure },
        { "counter changed", changed(11, 0x04), 43, 5, Kind::authenticationFailure },
        { "ciphertext changed", changed(12, 0x01), 43, 5, Kind::authenticationFailure },
        { "tag changed", changed(good.size() - 1, 0x01), 43, 5, Kind::authenticationFailure },
        { "moved to seq 6", good, 43, 6, Kind::authenticationFailure },
        { "moved to another kind", good, 62, 5, Kind::authenticationFailure },
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { p.host.open(c.sealed, c.type, c.seq); }), c.expected) << c.name;
    // None of the failures moved the replay mark: the genuine payload (counter 0) still opens.
    EXPECT_EQ(p.host.open(good, 43, 5), text("payload"));
}

TEST(LinkCipher, TheFramePathFormsReadAndWriteTheSameSealedBytes)
{
    Pair p;
    // Sizes in an order that makes the exchange buffer shrink, grow and come back.
    const std::size_t sizes[] = { 0, 100, (1u << 20) + 3, 17, (1u << 20) + 3, 5 };
    std::uint64_t seq = 1;
    for (const std::size_t size : sizes) {
        Bytes plain(size);
        // The pattern depends on position and size, so shifted bytes or leftovers from the
        // previous round would show. For size 17 it starts 17, 24, 31.
        for (std::size_t i = 0; i < size; ++i)
            plain[i] = static_cast<std::uint8_t>(i * 7 + size);
        // sealTo writes into the caller's memory (here behind a frame header, before a guard)
        // exactly what open reads...
        Bytes frame(22 + size + LinkCipher::sealOverhead + 4, 0xEE);
        // For 100 bytes the frame has 154: 22 of header, 128 sealed and 4 of guard. A write past
        // the end would change the 0xEE bytes checked next.
        p.client.sealTo(plain, 43, seq, frame.data() + 22);
        EXPECT_EQ(Bytes(frame.end() - 4, frame.end()), Bytes(4, 0xEE)) << size;
        EXPECT_EQ(p.host.open(ByteView(frame).subspan(22, size + LinkCipher::sealOverhead), 43, seq), plain)
            << size;
        // ...and openPayload reads what seal writes.
        ++seq;
        Bytes payload = p.client.seal(plain, 43, seq);
        // The payload is replaced by its plaintext, so it also becomes shorter by the seal
        // overhead.
        p.host.openPayload(payload, 43, seq);
        EXPECT_EQ(payload, plain) << size;
        ++seq;
    }
}

TEST(LinkCipher, AFailedOpenInPlaceLeavesThePayloadAndTheReplayMarkAsTheyWere)
{
    Pair p;
    const Bytes earlier = p.client.seal(Bytes(4000, 1), 43, 1);
    const Bytes good = p.client.seal(Bytes(3000, 2), 43, 2);
    Bytes opened = earlier;
    p.host.openPayload(opened, 43, 1); // the exchange buffer now holds something
    Bytes tampered = good;
    // Byte 40 lies past the 12-byte nonce, in the ciphertext, so the layout check passes and the
    // tag fails.
    tampered[40] ^= 0x01;
    struct Case {
        const char* name;
        Bytes payload;
        std::uint64_t seq;
        Kind expected;
    };
    // "replayed" is genuine and has the right sequence number; it is refused only because its
    // counter 0 was opened above.
    const Case cases[] = {
        { "tampered", tampered, 2, Kind::authenticationFailure },
        { "moved", good, 3, Kind::authenticationFailure },
        { "replayed", earlier, 1, Kind::replayedFrame },
        { "short", Bytes(20, 0), 2, Kind::invalidNonce },
    };
    for (const auto& c : cases) {
        Bytes payload = c.payload;
        EXPECT_EQ(errorOf([&] { p.host.openPayload(payload, 43, c.seq); }), c.expected) << c.name;
        // A failed open must not leave half-decrypted or shortened bytes in the caller's buffer.
        EXPECT_EQ(payload, c.payload) << c.name;
    }
    Bytes payload = good;
    // `good` carries counter 1, so this opens only if the failures left the mark at 0.
    p.host.openPayload(payload, 43, 2);
    EXPECT_EQ(payload, Bytes(3000, 2));
}

TEST(LinkCipher, CountersMayJumpButNeverRepeatOrGoBack)
{
    Pair p;
    std::vector<Bytes> sealed;
    // A fresh cipher counts from 0, so sealed[i] carries counter i as well as sequence number i.
    // The lambda below relies on that to use one index for both.
    for (std::uint64_t i = 0; i <= 9; ++i)
        sealed.push_back(p.client.seal(text("m"), 11, i));
    auto open
        = [&](std::uint64_t counter) { return errorOf([&] { p.host.open(sealed[counter], 11, counter); }); };
    EXPECT_EQ(open(0), std::nullopt);
    EXPECT_EQ(open(1), std::nullopt);
    EXPECT_EQ(open(5), std::nullopt); // 2 to 4 lost: fine
    EXPECT_EQ(open(5), Kind::replayedFrame);
    // Counter 4 was not opened before, but it lies below the highest one accepted, 5, and that is
    // enough to refuse it.
    EXPECT_EQ(open(4), Kind::replayedFrame);
    EXPECT_EQ(open(6), std::nullopt);

    // A forgery carrying counter 9 fails and does not use up counter 9 for the real payload.
    Bytes forged = sealed[9];
    forged.back() ^= 0x01;
    EXPECT_EQ(errorOf([&] { p.host.open(forged, 11, 9); }), Kind::authenticationFailure);
    EXPECT_EQ(open(9), std::nullopt);
}

TEST(LinkCipher, CounterRunsOutAfterItsLastValue)
{
    // Starting one below the maximum leaves two values to take. The second failing call checks
    // that the counter stays exhausted and does not wrap round to 0.
    LinkSealCounter counter(std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(counter.take(), std::numeric_limits<std::uint64_t>::max() - 1);
    EXPECT_EQ(counter.take(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(errorOf([&] { counter.take(); }), Kind::counterExhausted);
    EXPECT_EQ(errorOf([&] { counter.take(); }), Kind::counterExhausted);
    LinkSealCounter fresh;
    EXPECT_EQ(fresh.take(), 0u);
    EXPECT_EQ(fresh.take(), 1u);
}

TEST(LinkCipher, CreationChecksNoncesThenKey)
{
    const auto own = X25519PrivateKey::generate();
    const Bytes peer = X25519PrivateKey::generate().publicKey();
    const Bytes n32(32, 1);
    struct Case {
        const char* name;
        Bytes peer, client, host;
        Kind expected;
    };
    const Case cases[] = {
        { "client nonce 31", peer, Bytes(31, 1), n32, Kind::invalidNonce },
        { "host nonce 33", peer, n32, Bytes(33, 1), Kind::invalidNonce },
        { "bad nonce and bad key: the nonce is named", Bytes(5, 1), Bytes {}, n32, Kind::invalidNonce },
        { "peer key 31 bytes", Bytes(31, 1), n32, n32, Kind::invalidKey },
        { "peer key is a low-order point", Bytes(32, 0), n32, n32, Kind::invalidKey },
    };
    // The cipher is built and dropped at once, since only the constructor's error matters. The
    // case with both a bad nonce and a bad key fixes the order of the checks.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf([&] { LinkCipher(own, c.peer, c.client, c.host, true); }), c.expected) << c.name;
}

// An independent implementation (Python's cryptography package) derives the keys from the
// layout and label alone, opens what we sealed and seals for us.
TEST(LinkCipher, InteroperatesWithAnIndependentImplementation)
{
    test::TempDir dir;
    // The script plays the client. It takes its private key, the host's public key, both nonces
    // and one sealed payload as hex. It prints the decrypted payload first, then three payloads of
    // its own, one per line. Of the 64 derived bytes the first 32 are the client's sending key and
    // the last 32 the host's.
    test::writeFile(dir / "peer.py", R"PY(
import sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes

own, peer, client_nonce, host_nonce, sealed = (bytes.fromhex(a) for a in sys.argv[1:6])
secret = X25519PrivateKey.from_private_bytes(own).exchange(X25519PublicKey.from_public_bytes(peer))
keys = HKDF(hashes.SHA256(), 64, client_nonce + host_nonce, b"GlyphoryLinkKeys").derive(secret)
send, receive = ChaCha20Poly1305(keys[:32]), ChaCha20Poly1305(keys[32:])  # this side is the client

def aad(kind, seq):
    return bytes([kind]) + seq.to_bytes(8, "big")

assert sealed[:4] == bytes(4)
print(receive.decrypt(sealed[:12], sealed[12:], aad(61, 3)).hex())
for counter, (kind, seq, text) in enumerate([(43, 1, b"first chunk"), (21, 0, b""), (10, 2, b"stroke" * 50)]):
    nonce = bytes(4) + counter.to_bytes(8, "big")
    print((nonce + send.encrypt(nonce, text, aad(kind, seq))).hex())
)PY");
    const auto tablet = X25519PrivateKey::generate();
    const auto desktop = X25519PrivateKey::generate();
    const Bytes clientNonce = crypto::randomBytes(32);
    const Bytes hostNonce = crypto::randomBytes(32);
    LinkCipher host(desktop, tablet.publicKey(), clientNonce, hostNonce, false);
    const Bytes message = text("{\"state\":\"rendering\",\"fraction\":0.5}");
    host.seal(text("skipped"), 61, 2); // the peer must cope with a counter that is not 0
    // This is the host's second seal, so it carries counter 1; the script reads the nonce from the
    // payload and does not assume it.
    const Bytes sealed = host.seal(message, 61, 3);

    const auto run = test::runProcess("python3",
        { (dir / "peer.py").string(), hex(tablet.rawRepresentation()), hex(desktop.publicKey()),
            hex(clientNonce), hex(hostNonce), hex(sealed) });
    // Without a clean exit the output lines below could not be relied on.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(unhex(line), message);
    struct Expected {
        std::uint8_t kind;
        std::uint64_t seq;
        Bytes text;
    };
    std::string strokes;
    for (int i = 0; i < 50; ++i)
        strokes += "stroke";
    // The entries follow the order in which the script seals. Its counters run 0, 1, 2 while the
    // sequence numbers are 1, 0, 2, so opening all three also shows that the replay check follows
    // the counter and not the sequence number.
    const Expected expected[] = { { 43, 1, text("first chunk") }, { 21, 0, {} }, { 10, 2, text(strokes) } };
    for (const auto& e : expected) {
        // Stops the test if the script printed fewer lines than expected, before an old line is
        // opened again.
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(host.open(unhex(line), e.kind, e.seq), e.text);
    }
}

} // namespace
} // namespace glyphory
