// The link session attacked, and treated carelessly by the network, over real loopback sockets:
// what a stranger who copied a tablet's public key can get out of the host, rewritten send
// times, a newcomer racing the tablet's handshake, a tablet that redials while its old
// connection is still up, a tablet that comes back after another held the link, and the
// pairing code's pause and single use.

#include "PairingFixture.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/link/session/LinkHandshake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace glyphory {
namespace {

LinkMessage helloFrame(const HelloPayload& hello)
{
    const std::string body = json::encodeCompact(hello);
    return LinkMessage { 0, MessageType::hello, 1.0, Bytes(body.begin(), body.end()) };
}

HelloPayload keyedHello(
    const Uuid& instance, const Bytes& key, const Bytes& nonce, std::optional<Bytes> proof)
{
    HelloPayload hello;
    hello.role = "client";
    hello.deviceName = "Stranger";
    hello.instanceID = instance;
    hello.identityKey = key;
    hello.nonce = nonce;
    hello.pairProof = std::move(proof);
    return hello;
}

bool logged(const LinkManager& manager, const std::string& part)
{
    return std::any_of(manager.eventLog().begin(), manager.eventLog().end(),
        [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

class LinkAttack : public LinkPairing {
protected:
    // Pairs the tablet of `padStore` once by code, so that it is pinned, and lets it go again.
    void pairAndLeave()
    {
        auto pad = makePad(padStore, "123456");
        pad->start();
        ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && pad->isEncrypted(); }));
        pad.reset();
        ASSERT_TRUE(runUntil([&] { return host->state() != LinkState::connected; }));
    }

    Bytes padKey() { return LinkCryptoProvider::standard(padStore).publicKey(); }
    Bytes hostKey() { return LinkCryptoProvider::standard(hostStore).publicKey(); }
};

TEST_F(LinkAttack, AStrangerWithACopiedKeyAndAMadeUpProofGetsNothingToSearchCodesAgainst)
{
    pairAndLeave();
    const int failedBefore = host->failedPairings();

    // The tablet's key is public (every hello carries it); the proof is made up.
    test::RawLinkPeer stranger(hostPort);
    ASSERT_TRUE(stranger.connected());
    const Bytes nonce = crypto::randomBytes(32);
    stranger.send(helloFrame(keyedHello(Uuid::random(), padKey(), nonce, Bytes(32, 0x5A))));
    ASSERT_TRUE(runUntil([&] {
        const auto& got = stranger.received();
        return std::any_of(got.begin(), got.end(), [](const auto& m) { return m.type == MessageType::hello; })
            || stranger.closed();
    }));

    // Search every code offline against every proof the host gave: there must be none to find.
    std::vector<std::string> found;
    for (const auto& m : stranger.received()) {
        if (m.type != MessageType::hello)
            continue;
        const HelloPayload answer = helloOf(m);
        if (!answer.pairProof || !answer.nonce)
            continue;
        for (int code = 0; code < 1'000'000 && found.empty(); ++code) {
            char digits[16];
            std::snprintf(digits, sizeof digits, "%06d", code);
            if (PairProof::verify(*answer.pairProof, digits, link::hostProofLabel, padKey(), hostKey(), nonce,
                    *answer.nonce))
                found.emplace_back(digits);
        }
    }
    EXPECT_TRUE(found.empty()) << "the host's proof gave away the code " << found.front();
    // And the made-up proof was a failed attempt, though the key it came with is pinned.
    EXPECT_EQ(host->failedPairings(), failedBefore + 1);
}

TEST_F(LinkAttack, AKeylessHelloAfterAKeyedOneNeverProvesOrPinsTheKeyedPeer)
{
    pairAndLeave();
    hostDefaults.setAllowKeylessHello(true);
    host->setAcceptsPeer(
        [this](const HelloPayload& hello) { return hello.pairingToken == hostDefaults.pairingCode(); });

    // The copied key gets a handshake that waits for a sealed frame the stranger cannot make...
    test::RawLinkPeer stranger(hostPort);
    ASSERT_TRUE(stranger.connected());
    const Uuid keyedID = Uuid::random();
    stranger.send(helloFrame(keyedHello(keyedID, padKey(), crypto::randomBytes(32), std::nullopt)));
    ASSERT_TRUE(runUntil([&] { return !stranger.received().empty(); }));

    // ...then the same connection pairs without a key, and sends its first frame in clear.
    HelloPayload keyless;
    keyless.role = "client";
    keyless.deviceName = "Keyless";
    keyless.instanceID = Uuid::random();
    keyless.pairingToken = hostDefaults.pairingCode();
    stranger.send(helloFrame(keyless));
    ASSERT_TRUE(runUntil([&] { return host->peerName() == std::optional<std::string>("Keyless"); }));
    stranger.send(LinkMessage { 1, MessageType::lessonTitle, 2.0, Bytes { '{', '}' } });
    ASSERT_TRUE(runUntil([&] { return host->takeReceived().has_value(); }));

    // That frame proves nothing about the copied key: no sealed session, the keyless peer it is.
    EXPECT_FALSE(host->isEncrypted());
    EXPECT_EQ(host->peerName(), std::optional<std::string>("Keyless"));
    EXPECT_EQ(host->lastPeerInstanceID(), keyless.instanceID);
}

TEST_F(LinkAttack, RightCodesDuringAPauseAreNotCountedAndDoNotStretchIt)
{
    for (int attempt = 0; attempt < LinkManager::maxFailedPairings; ++attempt) {
        auto pad = makePad(padStore, "000000");
        pad->start();
        ASSERT_TRUE(runUntil([&] { return pad->lastRejected(); }));
    }
    ASSERT_TRUE(logged(*host, "Pairing paused"));
    // The owner types the right code while the pause runs, again and again.
    for (int attempt = 0; attempt < LinkManager::maxFailedPairings; ++attempt) {
        auto pad = makePad(padStore, "123456");
        pad->start();
        ASSERT_TRUE(runUntil([&] { return pad->lastRejected(); }));
        EXPECT_EQ(host->failedPairings(), 0);
    }
    // The first pause (30 s) ends on time, and the right code is taken.
    hostClock.advance(30);
    auto later = makePad(padStore, "123456");
    later->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && later->isEncrypted(); }));
}

TEST_F(LinkAttack, ACodeThatPairedOnceNeverPairsAgain)
{
    int changed = 0;
    QObject::connect(host.get(), &LinkManager::pairingCodeChanged, [&] { ++changed; });
    auto pad = makePad(padStore, "123456");
    pad->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && pad->isEncrypted(); }));
    EXPECT_EQ(changed, 1);
    const auto fresh = hostDefaults.pairingCode();
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, "123456");
    EXPECT_EQ(fresh->size(), 6u);
    EXPECT_TRUE(std::all_of(fresh->begin(), fresh->end(), [](char c) { return c >= '0' && c <= '9'; }));
    pad.reset();
    ASSERT_TRUE(runUntil([&] { return host->state() != LinkState::connected; }));

    // Someone who watched that pairing and recovered the code from it gets nowhere with it.
    LinkFileStore watcherStore(dir / "watcher-keys");
    auto watcher = makePad(watcherStore, "123456");
    watcher->start();
    ASSERT_TRUE(runUntil([&] { return watcher->lastRejected(); }));
    watcher.reset();
    ASSERT_TRUE(runUntil([&] { return host->state() != LinkState::connected; }));

    // The owner reads the new code off the screen and pairs another tablet with it.
    LinkFileStore secondStore(dir / "second-keys");
    auto second = makePad(secondStore, *fresh);
    second->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && second->isEncrypted(); }));
}

TEST_F(LinkAttack, APingWhoseSendTimeWasRewrittenAfterSealingLeavesTheHostRunning)
{
    pairAndLeave();
    for (const double bad :
        { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() }) {
        SCOPED_TRACE(bad);
        // tSender is outside the sealed body's tag: the seal still opens after the rewrite.
        test::FrameRelay relay(hostPort);
        bool armed = false;
        relay.toHost = [&armed, bad](LinkMessage& m) {
            if (armed && m.type == MessageType::ping)
                m.tSender = bad;
            return test::FrameRelay::Verdict::pass;
        };
        auto pad = makePad(padStore, std::nullopt, true, relay.port());
        pad->start();
        ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && pad->isEncrypted(); }));
        const std::size_t logSize = host->eventLog().size();
        armed = true;
        pad->restartClockSync();
        ASSERT_TRUE(runUntil([&] {
            return std::any_of(host->eventLog().begin() + std::min(logSize, host->eventLog().size()),
                host->eventLog().end(), [](const std::string& line) {
                    return line.find("frame-error(nonFiniteTime(") != std::string::npos;
                });
        }));
        armed = false;
        // The host is still there: with honest send times the tablet is back and heard.
        ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && pad->isEncrypted(); }));
        EXPECT_TRUE(carries(*pad, *host, MessageType::lessonTitle, "{\"after\":\"rewrite\"}"));
        pad.reset();
        ASSERT_TRUE(runUntil([&] { return host->state() != LinkState::connected; }));
    }
}

TEST_F(LinkAttack, ANewcomerBeforeTheTabletsFirstSealedFrameDoesNotDisplaceIt)
{
    pairAndLeave();
    // The tablet's first sealed frame is late (as a tablet that seals only its answer to our
    // second ping would be): everything after its hellos waits in the relay.
    test::FrameRelay relay(hostPort);
    relay.toHost = [](LinkMessage& m) {
        return m.type == MessageType::hello ? test::FrameRelay::Verdict::pass
                                            : test::FrameRelay::Verdict::hold;
    };
    auto pad = makePad(padStore, std::nullopt, true, relay.port());
    pad->start();
    ASSERT_TRUE(runUntil([&] { return pad->isEncrypted() && relay.heldCount() > 0; }));
    EXPECT_FALSE(host->isEncrypted());

    // A newcomer with a key of its own says hello in that moment.
    LinkFileStore strangerStore(dir / "stranger-keys");
    auto stranger = makePad(strangerStore, std::nullopt);
    stranger->start();
    ASSERT_TRUE(runUntil([&] { return logged(*host, "wifi-host holding inbound connection"); }));

    relay.release();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted(); }));
    EXPECT_EQ(host->lastPeerInstanceID(), pad->instanceID());
    EXPECT_FALSE(logged(*host, "replacing live connection"));
    EXPECT_FALSE(stranger->isEncrypted());
    EXPECT_TRUE(carries(*host, *pad, MessageType::macExportProgress, "{\"still\":\"the tablet\"}"));
}

TEST_F(LinkAttack, ATabletThatRedialsWhileItsOldConnectionIsUpProvesItsKeyAndTakesOver)
{
    auto old = makePad(padStore, "123456");
    old->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && old->isEncrypted(); }));

    // The same tablet (same keys) dials again while the host still has the old connection: its
    // first sealed frame proves the pinned key, and it replaces the old connection at once.
    // What it sends the moment it holds our keys may arrive before its connection is promoted:
    // the host's reader hears of it all the same, with nothing after it to announce it.
    auto again = makePad(padStore, std::nullopt);
    const std::string first = "{\"first\":true}";
    QObject::connect(again.get(), &LinkManager::isEncryptedChanged, again.get(), [&] {
        if (again->isEncrypted())
            again->sendData(MessageType::macExportControl, Bytes(first.begin(), first.end()));
    });
    bool heard = false;
    const auto reading = QObject::connect(host.get(), &LinkManager::messagesReceived, host.get(), [&] {
        while (auto m = host->takeReceived())
            heard = heard || (m->type == MessageType::macExportControl && text(m->payload) == first);
    });
    again->start();
    ASSERT_TRUE(runUntil([&] { return logged(*host, "replacing live connection"); }));
    ASSERT_TRUE(runUntil([&] { return logged(*host, "A second tablet proved itself"); }));
    // The old one redials as soon as it is replaced and may take the link back before it goes;
    // the new one then comes back in its turn. Either way nothing either side sends is lost.
    old.reset();
    ASSERT_TRUE(runUntil([&] {
        return host->isEncrypted() && again->isEncrypted()
            && host->lastPeerInstanceID() == again->instanceID();
    }));
    EXPECT_TRUE(runUntil([&] { return heard; }));
    QObject::disconnect(reading);
    EXPECT_TRUE(carries(*again, *host, MessageType::lessonTitle, "{\"back\":true}"));
    EXPECT_TRUE(carries(*host, *again, MessageType::macExportProgress, "{\"to\":\"the new one\"}"));
}

TEST_F(LinkAttack, ATabletThatComesBackAfterAnotherHeldTheLinkLosesNothingEitherWay)
{
    // The first tablet has sent and received a message; both numberings have moved on.
    auto first = makePad(padStore, "123456");
    first->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && first->isEncrypted(); }));
    ASSERT_TRUE(carries(*first, *host, MessageType::lessonTitle, "{\"from\":\"first\"}"));
    ASSERT_TRUE(carries(*host, *first, MessageType::macExportProgress, "{\"to\":\"first\"}"));
    first->stop();
    ASSERT_TRUE(runUntil([&] { return host->state() != LinkState::connected; }));

    // Another instance of the tablet holds the link for a while, and goes.
    auto other = makePad(padStore, std::nullopt);
    other->start();
    ASSERT_TRUE(
        runUntil([&] { return host->isEncrypted() && host->lastPeerInstanceID() == other->instanceID(); }));
    ASSERT_TRUE(carries(*other, *host, MessageType::lessonTitle, "{\"from\":\"other\"}"));
    ASSERT_TRUE(carries(*host, *other, MessageType::macExportProgress, "{\"to\":\"other\"}"));
    other.reset();
    ASSERT_TRUE(runUntil([&] { return host->state() != LinkState::connected; }));

    // The first comes back: it numbers on from where it was, and so must we.
    first->start();
    ASSERT_TRUE(runUntil([&] {
        return host->isEncrypted() && first->isEncrypted()
            && host->lastPeerInstanceID() == first->instanceID();
    }));
    EXPECT_TRUE(carries(*first, *host, MessageType::lessonTitle, "{\"from\":\"first\",\"back\":true}"));
    EXPECT_TRUE(carries(*host, *first, MessageType::macExportProgress, "{\"to\":\"first\",\"back\":true}"));
}

TEST_F(LinkAttack, ASecondTabletThatCannotProveItselfIsRefusedAtOnceAndTheLiveOneKeepsItsKeys)
{
    auto tablet = makePad(padStore, "123456");
    tablet->start();
    ASSERT_TRUE(runUntil([&] { return host->isEncrypted() && tablet->isEncrypted(); }));
    hostDefaults.setPairingCode("654321");

    struct Case {
        const char* what;
        std::optional<std::string> token;
        PairingRefusal::Reason reason;
    };
    const std::vector<Case> cases {
        { "wrong code", "111111", PairingRefusal::Reason::wrongCode },
        { "no code", std::nullopt, PairingRefusal::Reason::notPaired },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LinkFileStore strangerStore(dir / ("stranger-" + std::to_string(++n)));
        auto stranger = makePad(strangerStore, c.token);
        std::optional<PairingRefusal> refusal;
        stranger->setHelloObserver([&](const LinkMessage& m) {
            if (m.type == MessageType::pairingRejected)
                refusal = PairingRefusal::decode(m.payload);
        });
        stranger->start();
        // Answered, not left to run out of time: the host's clock never moves here.
        ASSERT_TRUE(runUntil([&] { return refusal.has_value(); }));
        EXPECT_EQ(refusal->reason, c.reason);
        EXPECT_TRUE(stranger->lastRejected());
        EXPECT_FALSE(stranger->isEncrypted());
    }
    EXPECT_FALSE(logged(*host, "replacing live connection"));
    EXPECT_EQ(host->lastPeerInstanceID(), tablet->instanceID());
    EXPECT_TRUE(host->isEncrypted());
    EXPECT_TRUE(carries(*tablet, *host, MessageType::lessonTitle, "{\"still\":\"sealed\"}"));
    EXPECT_TRUE(carries(*host, *tablet, MessageType::macExportProgress, "{\"still\":\"sealed\"}"));
}

TEST_F(LinkAttack, AnUnprovenKeyedPeerIsNotReportedAsConnected)
{
    test::RawLinkPeer stranger(hostPort);
    ASSERT_TRUE(stranger.connected());
    stranger.send(helloFrame(
        keyedHello(Uuid::random(), crypto::randomBytes(32), crypto::randomBytes(32), std::nullopt)));
    // The host challenges it: it has a live connection, but nobody is admitted.
    ASSERT_TRUE(runUntil([&] {
        const auto& got = stranger.received();
        return std::any_of(got.begin(), got.end(), [](const auto& m) {
            return m.type == MessageType::hello && helloOf(m).capabilities
                && helloOf(m).capabilities->count("pairChallenge");
        });
    }));
    EXPECT_EQ(hostTransport->state(), LinkState::connected);
    EXPECT_EQ(host->state(), LinkState::searching);
    EXPECT_FALSE(host->activeTransport());
}

} // namespace
} // namespace glyphory
