/*
 * Checks how LinkFrameSecurity treats a message on its way out through send and in through open,
 * depending on the state it keeps for that transport. A transport starts unsealed; clear with true
 * makes it wait for a cipher, install seals it, and clear with false returns it to clear frames.
 * The tests put a client and a host cipher at opposite ends, so that what one seals the other must
 * open, and read the results from a transport that records what it is sent. Sealed frames must be
 * opened in the order they were sealed, because the cipher refuses to go back.
 */
#include "core/link/session/LinkFrameSecurity.h"

#include "tests/core/link/RecordingTransport.h"

#include <gtest/gtest.h>

#include <vector>

namespace glyphory {
namespace {

using Kind = LinkCryptoError::Kind;

using test::RecordingTransport;

// The sender time is set to a fixed 12.5 so that comparisons of whole messages have a value to
// carry through. The default payload is the two bytes of an empty JSON object.
LinkMessage message(MessageType type, std::uint64_t seq, Bytes payload = { '{', '}' })
{
    LinkMessage m;
    m.type = type;
    m.seq = seq;
    m.tSender = 12.5;
    m.payload = std::move(payload);
    return m;
}

// Two ciphers for the ends of one link, made from each other's public keys and the same nonces;
// only the last argument, true for the client and false for the host, tells the directions apart.
// Members are initialised in the order declared, so the keys and the nonce must stay above the
// ciphers that use them.
struct Ciphers {
    crypto::X25519PrivateKey clientKey = crypto::X25519PrivateKey::generate();
    crypto::X25519PrivateKey hostKey = crypto::X25519PrivateKey::generate();
    Bytes nonce = Bytes(32, 3);
    std::shared_ptr<LinkCipher> client
        = std::make_shared<LinkCipher>(clientKey, hostKey.publicKey(), nonce, nonce, true);
    std::shared_ptr<LinkCipher> host
        = std::make_shared<LinkCipher>(hostKey, clientKey.publicKey(), nonce, nonce, false);
};

TEST(LinkFrameSecurity, WhatGoesOutInEachTransportState)
{
    Ciphers keys;
    struct Case {
        const char* state;
        MessageType type;
        enum { dropped, clear, sealed } outcome;
    };
    // While waiting, only hello and pairingRejected may leave, in clear; other messages are
    // dropped, not queued. Once sealed, hello still goes in clear but pairingRejected is sealed
    // like the rest.
    const Case cases[] = {
        { "unsealed", MessageType::heartbeat, Case::clear },
        { "unsealed", MessageType::lessonChunk, Case::clear },
        { "waiting", MessageType::heartbeat, Case::dropped },
        { "waiting", MessageType::ack, Case::dropped },
        { "waiting", MessageType::lessonChunk, Case::dropped },
        { "waiting", MessageType::hello, Case::clear },
        { "waiting", MessageType::pairingRejected, Case::clear },
        { "sealed", MessageType::hello, Case::clear },
        { "sealed", MessageType::pairingRejected, Case::sealed },
        { "sealed", MessageType::heartbeat, Case::sealed },
        { "sealed", MessageType::videoChunk, Case::sealed },
    };
    for (const auto& c : cases) {
        // State and transport are new for each case, but the ciphers are shared. The three sealed
        // cases all use seq 7 and still open, so a repeated seq is not by itself what makes a
        // frame a replay.
        LinkFrameSecurity frames;
        RecordingTransport transport;
        const std::string state = c.state;
        if (state == "waiting")
            frames.clear(transport, true);
        if (state == "sealed") {
            frames.clear(transport, true);
            frames.install(keys.host, transport);
        }
        const LinkMessage sent = message(c.type, 7);
        frames.send(sent, transport);
        const std::string what = state + " " + std::string(messageTypeName(c.type));
        if (c.outcome == Case::dropped) {
            EXPECT_TRUE(transport.sent.empty()) << what;
            continue;
        }
        // Fatal on purpose: front() on an empty vector would be undefined.
        ASSERT_EQ(transport.sent.size(), 1u) << what;
        const LinkMessage& out = transport.sent.front();
        EXPECT_EQ(out.seq, sent.seq) << what;
        EXPECT_EQ(out.type, sent.type) << what;
        EXPECT_EQ(out.tSender, sent.tSender) << what;
        if (c.outcome == Case::clear)
            EXPECT_EQ(out.payload, sent.payload) << what;
        else
            EXPECT_EQ(keys.client->open(out.payload, wireCode(c.type), 7), sent.payload) << what;
    }
}

TEST(LinkFrameSecurity, WhatComesInInEachTransportState)
{
    Ciphers keys;
    LinkFrameSecurity frames;
    RecordingTransport transport;
    const LinkMessage chunk = message(MessageType::lessonChunk, 3, { 'd', 'a', 't', 'a' });

    // A transport that was never cleared or installed counts as unsealed, and the message passes
    // unchanged.
    EXPECT_EQ(frames.open(chunk, transport), chunk) << "unsealed: as it came";

    frames.clear(transport, true);
    // A drop is an empty result, not an exception: a frame that comes early is no sign of a broken
    // peer. After install the same clear frame throws instead.
    EXPECT_EQ(frames.open(chunk, transport), std::nullopt) << "waiting: dropped";
    EXPECT_EQ(frames.open(message(MessageType::hello, 0), transport), message(MessageType::hello, 0));
    EXPECT_EQ(frames.open(message(MessageType::pairingRejected, 0), transport),
        message(MessageType::pairingRejected, 0));

    // Installing also ends the waiting state, so no separate clear is needed.
    frames.install(keys.host, transport);
    LinkMessage sealed = chunk;
    sealed.payload = keys.client->seal(chunk.payload, wireCode(chunk.type), chunk.seq);
    EXPECT_EQ(frames.open(sealed, transport), chunk);
    // The same frame again, a clear frame, and a refusal in clear are all rejected now.
    EXPECT_THROW(frames.open(sealed, transport), LinkCryptoError);
    EXPECT_THROW(frames.open(chunk, transport), LinkCryptoError);
    // The refusal that passed in clear while waiting must now come sealed.
    EXPECT_THROW(frames.open(message(MessageType::pairingRejected, 0), transport), LinkCryptoError);
    // A sealed refusal opens like any other message.
    LinkMessage refusal = message(MessageType::pairingRejected, 0);
    refusal.payload = keys.client->seal(refusal.payload, wireCode(refusal.type), 0);
    // This frame has seq 0 and follows one with seq 3, yet it opens: order is judged by when a
    // frame was sealed, not by the message's seq.
    EXPECT_EQ(frames.open(refusal, transport), message(MessageType::pairingRejected, 0));

    // Clearing without the waiting mark returns the transport to clear frames.
    frames.clear(transport, false);
    EXPECT_EQ(frames.open(chunk, transport), chunk);
}

TEST(LinkFrameSecurity, SealedFramesOutOfOrderOrReplayedAreRejected)
{
    Ciphers keys;
    LinkFrameSecurity sender;
    LinkFrameSecurity receiver;
    RecordingTransport out;
    RecordingTransport in;
    sender.install(keys.client, out);
    receiver.install(keys.host, in);
    for (std::uint64_t seq = 1; seq <= 4; ++seq)
        sender.send(message(MessageType::strokePoint, seq), out);
    ASSERT_EQ(out.sent.size(), 4u);

    // The frame is an index into out.sent, so frame 1 carries seq 2. An empty error means the
    // frame must open.
    struct Step {
        std::size_t frame;
        std::optional<Kind> error;
    };
    // Frame 2 overtakes frame 1: 1 then counts as going back. A replay of 3 is refused; 4 opens.
    const Step steps[] = { { 1, std::nullopt }, { 0, Kind::replayedFrame }, { 2, std::nullopt },
        { 2, Kind::replayedFrame }, { 3, std::nullopt } };
    for (const auto& step : steps) {
        std::optional<Kind> error;
        try {
            const auto opened = receiver.open(out.sent[step.frame], in);
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->seq, step.frame + 1);
        } catch (const LinkCryptoError& e) {
            error = e.kind();
        }
        // Compared after the try block, so a frame that opens when it should be refused fails as
        // surely as the reverse. A refusal must also leave the receiver usable: index 2 opens
        // right after index 0 was refused.
        EXPECT_EQ(error, step.error) << "frame " << step.frame;
    }
    // A frame moved to another transport that has other keys fails authentication.
    RecordingTransport other;
    // This is the cipher that sealed the frame, and it still can't open it, since each direction
    // has its own key.
    receiver.install(keys.client, other);
    EXPECT_THROW(receiver.open(out.sent[3], other), LinkCryptoError);
}

// A transport opens payloads as it reads them, ahead of the session, with the cipher the session
// installed: the session then judges each one as if it had opened it itself, in its own order.
TEST(LinkFrameSecurity, PayloadsOpenedWhereTheyWereReadAreJudgedAsIfOpenedHere)
{
    Ciphers keys;
    LinkFrameSecurity sender;
    RecordingTransport out;
    sender.install(keys.client, out);
    for (std::uint64_t seq = 1; seq <= 4; ++seq)
        sender.send(message(MessageType::strokePoint, seq, { std::uint8_t(seq) }), out);
    const std::vector<LinkMessage> sealed = out.sent;
    // The payload stays sealed in the message; the opened bytes travel beside it, together with
    // the cipher that opened them. That pairing lets the session tell later whether the result
    // still counts.
    auto openedAhead = [](LinkMessage m, const std::shared_ptr<LinkCipher>& by) {
        m.openedAhead = { by, by->openPayloadAhead(m.payload, m.wireType(), m.seq) };
        return m;
    };

    // The installed cipher is the transport's to open with, until it is cleared.
    LinkFrameSecurity frames;
    RecordingTransport in;
    frames.install(keys.host, in);
    EXPECT_EQ(in.openingAhead, keys.host);
    // Frames 2 and 3 were opened ahead while frame 1 still waited sealed: judged in stream
    // order all three pass; frame 3 again is a replay, whoever opened it.
    const LinkMessage two = openedAhead(sealed[1], keys.host);
    // Both are opened before frame 1 has been judged. Opening ahead must therefore not advance the
    // replay position, or frame 1 would be refused below as going back.
    const LinkMessage three = openedAhead(sealed[2], keys.host);
    EXPECT_EQ(frames.open(sealed[0], in)->payload, Bytes { 1 });
    EXPECT_EQ(frames.open(two, in)->payload, Bytes { 2 });
    EXPECT_EQ(frames.open(three, in)->payload, Bytes { 3 });
    EXPECT_THROW(frames.open(three, in), LinkCryptoError);
    // The same frame in its sealed form is also refused, so accepting an opened-ahead copy uses up
    // the frame's place in the order.
    EXPECT_THROW(frames.open(sealed[2], in), LinkCryptoError);

    // Opened ahead with a cipher the transport no longer has: judged as the sealed frame it was.
    struct Case {
        const char* state;
        enum { dropped, asArrived, refused } outcome;
    };
    const Case cases[] = { { "waiting", Case::dropped }, { "unsealed", Case::asArrived },
        { "another cipher", Case::refused } };
    for (const auto& c : cases) {
        LinkFrameSecurity later;
        RecordingTransport t;
        // Built from the same keys and nonces as keys.host, so it opens the same frames, but it is
        // a separate object with its own record of what was accepted.
        const std::shared_ptr<LinkCipher> earlier = std::make_shared<LinkCipher>(
            keys.hostKey, keys.clientKey.publicKey(), keys.nonce, keys.nonce, false);
        later.install(earlier, t);
        const LinkMessage four = openedAhead(sealed[3], earlier);
        const std::string state = c.state;
        later.clear(t, state == "waiting");
        // Either form of clear takes the cipher back from the transport, so it can open no further
        // frames ahead with an outdated one.
        EXPECT_EQ(t.openingAhead, nullptr) << state;
        if (state == "another cipher")
            later.install(keys.client, t);
        try {
            const auto opened = later.open(four, t);
            if (c.outcome == Case::dropped)
                EXPECT_EQ(opened, std::nullopt) << state;
            else if (c.outcome == Case::asArrived)
                EXPECT_EQ(opened, sealed[3]) << state;
            else
                ADD_FAILURE() << state << ": opened";
        } catch (const LinkCryptoError&) {
            // In the other two states a throw is a failure as well, since neither has a cipher
            // that could refuse the frame.
            EXPECT_EQ(c.outcome, Case::refused) << state;
        }
    }
}

TEST(LinkFrameSecurity, TransportsAreKeptApartByIdentity)
{
    Ciphers keys;
    LinkFrameSecurity frames;
    RecordingTransport sealedOne;
    RecordingTransport plainOne;
    frames.install(keys.client, sealedOne);
    frames.send(message(MessageType::ack, 0, { 1, 2 }), sealedOne);
    frames.send(message(MessageType::ack, 0, { 1, 2 }), plainOne);
    ASSERT_EQ(sealedOne.sent.size(), 1u);
    ASSERT_EQ(plainOne.sent.size(), 1u);
    // Sealing adds 28 bytes, so the 2-byte payload becomes 30. The plain transport, used by the
    // same object, keeps its 2.
    EXPECT_EQ(sealedOne.sent[0].payload.size(), 30u);
    EXPECT_EQ(plainOne.sent[0].payload, (Bytes { 1, 2 }));
    EXPECT_EQ(sealedOne.stops + plainOne.stops, 0);
}

} // namespace
} // namespace glyphory
