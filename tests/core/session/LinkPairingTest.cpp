// The link session end to end over real loopback sockets: pairing by code, reconnection by
// pinned key, sealed traffic, and the refusals that must not let a stranger in or disturb the
// tablet already connected.

#include "PairingFixture.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/link/session/LinkHandshake.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace glyphory {
namespace {

// The tablet dials a recording relay instead of the host, so both directions can be examined as
// raw bytes once traffic has passed. The second run then shows that the pin alone is enough.
TEST_F(LinkPairing, PairsByCodeSealsEverythingAfterTheHellosAndReconnectsByPin)
{
    test::RecordingRelay relay(hostPort);
    auto pad = makePad(padStore, "123456", true, relay.port());
    pad->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && pad->isEncrypted(); }));
    EXPECT_EQ(host->peerName(), std::optional<std::string>("Pad"));
    EXPECT_EQ(pad->peerName(), std::optional<std::string>("Studio"));
    // The host's pin is written on its pin book's worker: on disk soon after, not at once.
    EXPECT_TRUE(runUntil([&] { return LinkPins(hostStore).pinnedKey(padAccount()).has_value(); }));
    // Both markers contain the word "secret", one in each direction, so a single search of each
    // recorded stream further down catches either of them travelling in clear.
    EXPECT_TRUE(carries(*host, *pad, MessageType::macExportProgress, "{\"marker\":\"host-secret\"}"));
    EXPECT_TRUE(carries(*pad, *host, MessageType::lessonTitle, "{\"marker\":\"pad-secret\"}"));

    // Only hellos travel in clear; everything after them is sealed (4 zero bytes, counter, tag).
    for (const Bytes* stream : { &relay.toHost, &relay.toClient }) {
        const auto frames = test::RecordingRelay::frames(*stream);
        // Without a recorded frame the loop below would check nothing and still pass.
        ASSERT_FALSE(frames.empty());
        for (const auto& frame : frames) {
            if (frame.type == MessageType::hello)
                continue;
            // This has to be an ASSERT and come first: the next check reads four bytes from the
            // payload's start, which a shorter payload does not have.
            ASSERT_GE(frame.payload.size(), LinkCipher::sealOverhead) << messageTypeName(frame.type);
            EXPECT_TRUE(
                std::all_of(frame.payload.begin(), frame.payload.begin() + 4, [](auto b) { return b == 0; }));
        }
        EXPECT_EQ(text(*stream).find("secret"), std::string::npos);
    }

    // A new run of the tablet, no code: its pinned key lets it back in.
    pad.reset();
    // The host must let go of the old session first, or the wait for the second run could be
    // satisfied by the first run's keys.
    ASSERT_TRUE(runUntil([&] { return !host->isEncrypted(); }));
    auto again = makePad(padStore, std::nullopt);
    again->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && again->isEncrypted(); }));
    EXPECT_EQ(host->lastPeerInstanceID(), again->instanceID());
    EXPECT_TRUE(carries(*host, *again, MessageType::macExportProgress, "{\"after\":\"reconnect\"}"));
}

TEST_F(LinkPairing, RefusesWrongCodesAndKeylessHellosUnlessAllowed)
{
    // A token of nullopt means the tablet offers no code, and encrypted chooses between a keyed
    // and a keyless hello. allowKeyless is the host's setting for that case, admitted the expected
    // outcome.
    struct Case {
        const char* name;
        std::optional<std::string> token;
        bool encrypted;
        bool allowKeyless;
        bool admitted;
    };
    const Case cases[] = {
        { "wrong code", "654321", true, false, false },
        { "no code", std::nullopt, true, false, false },
        { "keyless by default", "123456", false, false, false },
        { "keyless allowed, wrong code", "000000", false, true, false },
        { "keyless allowed", "123456", false, true, true },
    };
    // Judges a keyless hello by its token. The "keyless by default" case carries the right code
    // and is still refused, so there it is the setting that decides, not the code.
    host->setAcceptsPeer(
        [this](const HelloPayload& hello) { return hello.pairingToken == hostDefaults.pairingCode(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostDefaults.setAllowKeylessHello(c.allowKeyless);
        // Each case gets its own key store, so no tablet arrives with a key the host has met in an
        // earlier case.
        LinkFileStore store(dir / ("keys-" + std::string(c.name)));
        auto pad = makePad(store, c.token, c.encrypted);
        pad->start();
        if (c.admitted) {
            // A keyless peer never becomes encrypted, so the peer's name is the sign of admission
            // here. In the refused cases it must stay empty.
            ASSERT_TRUE(runUntil([&] { return host->peerName() == std::optional<std::string>("Pad"); }));
            EXPECT_FALSE(host->isEncrypted());
            EXPECT_TRUE(carries(*host, *pad, MessageType::macExportProgress, "{}"));
        } else {
            ASSERT_TRUE(runUntil([&] { return pad->lastRejected(); }));
            EXPECT_FALSE(host->isEncrypted());
            EXPECT_FALSE(host->peerName().has_value());
        }
        pad.reset();
        // The next case must begin with no live peer, or it would be judged as a newcomer beside
        // this one.
        ASSERT_TRUE(runUntil([&] { return host->state() != LinkState::connected; }));
    }
}

TEST_F(LinkPairing, FiveWrongCodesMakeTheCodeChange)
{
    int exhausted = 0;
    // With this callback set, reaching the limit replaces the code. It must run once for the whole
    // series, after which the count starts again from 0.
    host->setOnPairingCodeExhausted([&] {
        ++exhausted;
        hostDefaults.setPairingCode("777777");
    });
    for (int attempt = 0; attempt < LinkManager::maxFailedPairings; ++attempt) {
        auto pad = makePad(padStore, "000000");
        pad->start();
        // Waiting for each refusal before the next tablet starts keeps the attempts apart, so each
        // one is counted.
        ASSERT_TRUE(runUntil([&] { return pad->lastRejected(); }));
    }
    EXPECT_EQ(exhausted, 1);
    EXPECT_EQ(hostDefaults.pairingCode(), std::optional<std::string>("777777"));
    EXPECT_EQ(host->failedPairings(), 0);
}

TEST_F(LinkPairing, RepeatedWrongCodesWithoutACodeServicePauseCodePairing)
{
    // Keyless hellos allowed, so the wrong codes are counted by the screening as well.
    hostDefaults.setAllowKeylessHello(true);
    host->setAcceptsPeer(
        [this](const HelloPayload& hello) { return hello.pairingToken == hostDefaults.pairingCode(); });
    for (int attempt = 0; attempt < LinkManager::maxFailedPairings; ++attempt) {
        // Even attempts are keyed and odd ones keyless; both kinds must add to the same count.
        auto pad = makePad(padStore, "000000", attempt % 2 == 0);
        pad->start();
        ASSERT_TRUE(runUntil([&] { return pad->lastRejected(); }));
        // The count returns to 0 on the attempt that reaches the limit: with a limit of 5, the
        // expected values are 1, 2, 3, 4, 0.
        ASSERT_TRUE(runUntil(
            [&] { return host->failedPairings() == (attempt + 1) % LinkManager::maxFailedPairings; }));
    }
    // Even the right code is refused during the pause (30 s), to its last second, and taken
    // once it is over.
    for (const double wait : { 0.0, 29.5 }) {
        // The waits add up: the right code is tried at 0 s and at 29.5 s, and the further second
        // below makes 30.5 s. Success then also shows that the refused tries did not lengthen the
        // pause.
        hostClock.advance(wait);
        auto pad = makePad(padStore, "123456");
        pad->start();
        ASSERT_TRUE(runUntil([&] { return pad->lastRejected(); })) << wait;
    }
    hostClock.advance(1);
    auto later = makePad(padStore, "123456");
    later->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && later->isEncrypted(); }));
}

TEST_F(LinkPairing, StrangerWithAPinnedPublicKeyIsNeverAdmitted)
{
    auto pad = makePad(padStore, "123456");
    pad->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && pad->isEncrypted(); }));
    const Uuid tabletInstance = pad->instanceID();
    const Bytes padKey = LinkCryptoProvider::standard(padStore).publicKey();

    // The stranger knows both public keys (they are public) but not the tablet's private key.
    LinkFileStore strangerStore(dir / "stranger-keys");
    // The stranger's store holds the host's key as a pin, under "mac:" and the key in Base64, so
    // it starts out like a tablet that paired before and needs no code.
    LinkPins(strangerStore)
        .pin(LinkCryptoProvider::standard(hostStore).publicKey(),
            "mac:" + base64Encode(LinkCryptoProvider::standard(hostStore).publicKey()));
    auto stranger = makePad(strangerStore, std::nullopt, true, std::nullopt, impostor(strangerStore, padKey));
    bool strangerHeard = false;
    // The observer picks out the stranger by instance ID, because the key in its hello is the same
    // as the real tablet's.
    host->setHelloObserver([&](const LinkMessage& m) {
        if (m.type == MessageType::hello && helloOf(m).instanceID == stranger->instanceID())
            strangerHeard = true;
    });
    stranger->start();
    // The host has the stranger's hello in hand (and has handled it) before anything is judged.
    ASSERT_TRUE(runUntil([&] { return strangerHeard; }));
    // The observer reads through the stranger pointer, so it must go before the reset below: a
    // hello handled after that would dereference null.
    host->setHelloObserver({});

    // While the tablet is live: it stays connected, keeps its session, and nothing changes.
    EXPECT_TRUE(host->isEncrypted());
    EXPECT_EQ(host->lastPeerInstanceID(), tabletInstance);
    EXPECT_TRUE(carries(*host, *pad, MessageType::macExportProgress, "{\"still\":\"here\"}"));
    EXPECT_FALSE(stranger->isEncrypted());
    // The first stranger leaves before the tablet does, so it cannot take the freed link before
    // the log position is noted.
    stranger.reset();

    // With the tablet gone, the stranger gets a handshake but its first sealed frame fails.
    pad.reset();
    ASSERT_TRUE(runUntil([&] { return !host->isEncrypted(); }));
    // Only lines logged from here on count as the second stranger's refusal. The min below keeps
    // the start of the search within the log should it have become shorter: a mark of 40 in a log
    // of 25 starts at its end and finds nothing.
    const std::size_t logged = host->eventLog().size();
    stranger = makePad(strangerStore, std::nullopt, true, std::nullopt, impostor(strangerStore, padKey));
    stranger->start();
    ASSERT_TRUE(runUntil([&] {
        return std::find(host->eventLog().begin() + std::min(logged, host->eventLog().size()),
                   host->eventLog().end(), std::string("Encrypted frame rejected"))
            != host->eventLog().end();
    }));
    EXPECT_FALSE(host->isEncrypted());
    // A handshake alone does not change the last peer: it is still the tablet, the last one to be
    // admitted.
    EXPECT_EQ(host->lastPeerInstanceID(), tabletInstance);
}

TEST_F(LinkPairing, ReplayedHelloGetsFreshKeysAndItsOldFramesDoNotOpen)
{
    test::RecordingRelay relay(hostPort);
    auto pad = makePad(padStore, "123456", true, relay.port());
    pad->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && pad->isEncrypted(); }));
    // Puts at least one sealed data frame into the recording, so the replay has something that
    // opened under the old keys.
    ASSERT_TRUE(carries(*pad, *host, MessageType::lessonTitle, "{\"n\":1}"));
    const auto fromPad = test::RecordingRelay::frames(relay.toHost);
    const auto fromHost = test::RecordingRelay::frames(relay.toClient);
    pad.reset();
    ASSERT_TRUE(runUntil([&] { return !host->isEncrypted(); }));

    // The nonces the host used in the recorded session, for comparison with its answer to the
    // replay. An empty list would leave nothing to compare, hence the assertion.
    std::vector<Bytes> hostNonces;
    for (const auto& m : fromHost)
        if (m.type == MessageType::hello && helloOf(m).nonce)
            hostNonces.push_back(*helloOf(m).nonce);
    ASSERT_FALSE(hostNonces.empty());

    // Replay every recorded frame of the tablet, hellos first, on a new connection.
    QTcpSocket replay;
    replay.connectToHost(QHostAddress::LocalHost, hostPort);
    ASSERT_TRUE(replay.waitForConnected(10'000));
    Bytes frames;
    // Re-encodes the frames in recorded order into one buffer, so the old sealed frames follow the
    // hello without waiting for the host's answer.
    for (const auto& m : fromPad)
        FrameCodec::encodeAppend(m, frames);
    replay.write(reinterpret_cast<const char*>(frames.data()), static_cast<qint64>(frames.size()));
    Bytes answer;
    ASSERT_TRUE(runUntil([&] {
        const QByteArray got = replay.readAll();
        // The answer may arrive in pieces over several polls; they are joined here and decoded
        // only after the wait.
        answer.insert(answer.end(), got.begin(), got.end());
        return std::find(
                   host->eventLog().begin(), host->eventLog().end(), std::string("Encrypted frame rejected"))
            != host->eventLog().end();
    }));
    EXPECT_FALSE(host->isEncrypted());
    // Whatever the host answered carries a nonce it never used before.
    FrameDecoder decoder;
    for (const auto& m : decoder.append(answer)) {
        if (m.type != MessageType::hello || !helloOf(m).nonce)
            continue;
        for (const auto& used : hostNonces)
            EXPECT_NE(*helloOf(m).nonce, used);
    }
}

TEST_F(LinkPairing, ClockOffsetFollowsThePeersUptime)
{
    // Puts the tablet 123.456 s further ahead, which the host must report as a positive offset of
    // 123,456 ms. localTime then takes that offset off again, turning the tablet's uptime into the
    // host's.
    padClock.advance(123.456);
    auto pad = makePad(padStore, "123456");
    pad->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && pad->isEncrypted(); }));
    // Starts a burst at once, so a first sample comes in without any clock being advanced.
    host->restartClockSync();
    ASSERT_TRUE(runUntil([&] { return host->rttHistory().size() >= 1; }));
    EXPECT_NEAR(host->stats().clockOffsetMs, 123'456.0, 1.0);
    EXPECT_NEAR(host->localTime(padClock.uptime()), hostClock.uptime(), 0.001);
}

TEST(PairProof, CoversLabelKeysAndNoncesInOrder)
{
    // Four different fill bytes, so that exchanging any two of the inputs changes what the proof
    // covers.
    const Bytes ck(32, 1), hk(32, 2), cn(32, 3), hn(32, 4);
    const Bytes proof = PairProof::make("123456", link::clientProofLabel, ck, hk, cn, hn);
    ASSERT_EQ(proof.size(), 32u);
    EXPECT_TRUE(PairProof::verify(proof, "123456", link::clientProofLabel, ck, hk, cn, hn));
    EXPECT_FALSE(PairProof::verify(proof, "123457", link::clientProofLabel, ck, hk, cn, hn)) << "code";
    // The label separates the two directions: a client's proof sent back unchanged does not pass
    // as the host's.
    EXPECT_FALSE(PairProof::verify(proof, "123456", link::hostProofLabel, ck, hk, cn, hn)) << "label";
    EXPECT_FALSE(PairProof::verify(proof, "123456", link::clientProofLabel, ck, hk, hn, cn))
        << "nonces swapped";
    EXPECT_FALSE(PairProof::verify(proof, "123456", link::clientProofLabel, hk, ck, cn, hn))
        << "keys swapped";
    // The first 31 of the 32 bytes are right, but a matching prefix is not accepted as a proof.
    EXPECT_FALSE(PairProof::verify(
        Bytes(proof.begin(), proof.end() - 1), "123456", link::clientProofLabel, ck, hk, cn, hn))
        << "short";
}

} // namespace
} // namespace glyphory
