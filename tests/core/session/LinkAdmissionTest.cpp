// Admission of a tablet over the in-memory transport pair, deterministically: what the host's
// answer acknowledges for a new tablet instance, the clock estimate across instances, the first
// clock-sync burst of a session, a message that cannot be handled, and what the session leaves
// behind in a transport that outlives it.

#include "SessionTestSupport.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/link/transport/Advertiser.h"
#include "core/link/transport/WiFiTransport.h"
#include "testing/FakeServiceDirectory.h"
#include "testing/InMemoryTransport.h"
#include "testing/ManualClock.h"
#include "tests/core/link/RecordingTransport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace glyphory {
namespace {

using test::runUntil;
using test::settle;

HelloPayload helloOf(const LinkMessage& m)
{
    return json::decode<HelloPayload>(std::string(m.payload.begin(), m.payload.end()));
}

LinkMessage keylessHello(const Uuid& instance)
{
    HelloPayload hello;
    hello.role = "client";
    hello.deviceName = "Pad";
    hello.instanceID = instance;
    hello.pairingToken = "123456";
    const std::string body = json::encodeCompact(hello);
    return LinkMessage { 0, MessageType::hello, 1.0, Bytes(body.begin(), body.end()) };
}

class LinkAdmission : public ::testing::Test {
protected:
    test::TempDir dir;
    Defaults hostDefaults { dir / "host.ini" };
    Defaults padDefaults { dir / "pad.ini" };
    LinkFileStore hostStore { dir / "host-keys" };
    LinkFileStore padStore { dir / "pad-keys" };
    test::ManualClock hostClock { 5000 }, padClock { 5000 };
    InMemoryTransport::Pair pair = InMemoryTransport::makePair();
    std::unique_ptr<LinkManager> host;

    void SetUp() override
    {
        hostDefaults.setPairingCode("123456");
        LinkManager::Options options;
        host = std::make_unique<LinkManager>(LinkRole::host,
            std::vector<std::shared_ptr<StrokeTransport>> { pair.first },
            LinkManager::Environment { hostDefaults, hostStore, hostClock }, std::move(options));
        host->start();
        // The tablet's end is down until a tablet runs on it.
        pair.second->stop();
        settle(5);
    }

    // A keyed tablet session on the far end on `clock` (padClock when none), started (it says
    // hello at once).
    std::unique_ptr<LinkManager> startPad(
        std::optional<std::string> token, test::ManualClock* clock = nullptr)
    {
        LinkManager::Options options;
        auto pad = std::make_unique<LinkManager>(LinkRole::client,
            std::vector<std::shared_ptr<StrokeTransport>> { pair.second },
            LinkManager::Environment { padDefaults, padStore, clock ? *clock : padClock },
            std::move(options));
        pad->setEncryptionEnabled(true);
        pad->setPairingToken(std::move(token));
        pad->start();
        settle(5);
        return pad;
    }

    // Moves every frame in flight either way until nothing moves.
    void pump()
    {
        for (int round = 0; round < 100; ++round) {
            bool moved = false;
            while (pair.first->deliverOne())
                moved = true;
            while (pair.second->deliverOne())
                moved = true;
            settle(3);
            if (!moved && pair.first->inFlight() == 0 && pair.second->inFlight() == 0)
                return;
        }
    }

    // The host's and the tablet's clocks move by `seconds` in steps of one ping spacing, what
    // falls due running on each side, and every frame is carried after each step.
    void run(double seconds, test::ManualClock& padSide)
    {
        const long steps = std::lround(seconds / LinkManager::pingSpacing);
        for (long i = 0; i < steps; ++i) {
            hostClock.advance(LinkManager::pingSpacing);
            padSide.advance(LinkManager::pingSpacing);
            pump();
        }
    }

    std::vector<LinkMessage> hellosToPad()
    {
        std::vector<LinkMessage> hellos;
        while (pair.first->deliverOne()) { }
        for (auto& m : pair.second->takeArrived())
            if (m.type == MessageType::hello)
                hellos.push_back(std::move(m));
        return hellos;
    }

    void padSends(LinkMessage m)
    {
        pair.second->send(std::move(m));
        while (pair.second->deliverOne()) { }
        settle(5);
    }
};

TEST_F(LinkAdmission, TheAnswerToANewTabletInstanceAcknowledgesNoneOfItsMessages)
{
    hostDefaults.setAllowKeylessHello(true);
    host->setAcceptsPeer([](const HelloPayload&) { return true; });
    pair.second->start();
    settle(5);

    // The first instance delivers five messages.
    padSends(keylessHello(Uuid::random()));
    for (std::uint64_t seq = 1; seq <= 5; ++seq)
        padSends(LinkMessage { seq, MessageType::lessonTitle, 2.0, Bytes { '{', '}' } });
    ASSERT_EQ(host->wire().acknowledgementPoint(), 5u);
    hellosToPad();

    // A new instance has numbered messages 1 to 3 before it was admitted: the answer must not
    // tell it that the host holds them.
    const Uuid second = Uuid::random();
    padSends(keylessHello(second));
    const auto hellos = hellosToPad();
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(helloOf(hellos[0]).lastReceivedSeq, 0u);
    EXPECT_EQ(host->lastPeerInstanceID(), second);
    padSends(LinkMessage { 1, MessageType::lessonTitle, 3.0, Bytes { '{', '}' } });
    EXPECT_EQ(host->wire().acknowledgementPoint(), 1u);
}

TEST_F(LinkAdmission, TheFirstClockSyncBurstOfASessionLosesNoPing)
{
    auto pad = startPad("123456");
    pump();
    ASSERT_TRUE(host->isEncrypted() && pad->isEncrypted());
    run(LinkManager::pingsPerBurst * LinkManager::pingSpacing + 0.1, padClock);
    EXPECT_EQ(host->rttHistory().size(), std::size_t(LinkManager::pingsPerBurst));
}

TEST_F(LinkAdmission, ANewTabletInstanceStartsTheClockEstimateAfresh)
{
    padClock.advance(100);
    auto pad = startPad("123456");
    pump();
    ASSERT_TRUE(host->isEncrypted());
    host->restartClockSync();
    pump();
    run(0.5, padClock);
    ASSERT_GE(host->rttHistory().size(), 4u);
    EXPECT_NEAR(host->stats().clockOffsetMs, 100'000.0, 1.0);

    // The tablet restarts (its uptime started again: 5,000 s behind ours now); the host sees
    // its connection go.
    pad.reset();
    pair.second->stop();
    pair.first->stop();
    pair.first->start();
    settle(5);
    ASSERT_FALSE(host->isEncrypted());
    test::ManualClock restartedClock { hostClock.uptime() - 5000.0 };
    auto again = startPad(std::nullopt, &restartedClock);
    pump();
    ASSERT_TRUE(host->isEncrypted());
    ASSERT_EQ(host->lastPeerInstanceID(), again->instanceID());
    host->restartClockSync();
    pump();
    run(0.5, restartedClock);
    EXPECT_NEAR(host->stats().clockOffsetMs, -5'000'000.0, 1.0);
    EXPECT_LT(std::abs(host->stats().driftPPM), 1000.0) << "samples of the old clock read as drift";
}

// A tablet that reads a message and goes at once: its acknowledgement and its connection's
// end reach the host together. The acknowledgement is opened with that connection's keys
// before the drop clears them, so the tablet's next run is not sent the message again.
TEST_F(LinkAdmission, TheLastAcknowledgementBeforeADropIsStillTaken)
{
    auto pad = startPad("123456");
    pump();
    ASSERT_TRUE(host->isEncrypted() && pad->isEncrypted());
    ASSERT_TRUE(host->sendData(MessageType::lessonTitle, Bytes { '{', '}' }));
    ASSERT_EQ(host->unacknowledgedCount(), 1u);
    while (pair.first->deliverOne()) { }
    settle(5); // the tablet reads it and seals its acknowledgement
    ASSERT_GT(pair.second->inFlight(), 0u);

    // Both reach the host's transport before its session drains either.
    while (pair.second->deliverOne()) { }
    pair.first->stop();
    settle(5);
    EXPECT_FALSE(host->isEncrypted());
    EXPECT_EQ(host->unacknowledgedCount(), 0u);
}

TEST_F(LinkAdmission, TheHostsIdentityIsMadeAtStartNotDuringTheFirstHandshake)
{
    // The fixture's host has started and no tablet has said anything yet.
    const auto identity = dir / "host-keys" / std::string(link::identityService)
        / LinkFileStore::fileName(std::string(link::identityAccount));
    ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(identity); }));
    EXPECT_EQ(std::filesystem::file_size(identity), crypto::x25519KeySize);
}

TEST(LinkMessageHandling, AMessageThatCannotBeHandledCostsOnlyThatMessage)
{
    test::TempDir dir;
    Defaults defaults(dir / "settings.ini");
    LinkFileStore store(dir / "keys");
    auto transport = std::make_shared<test::RecordingTransport>();
    test::ManualClock still; // no heartbeat or statistics joins the answers
    LinkManager::Options options;
    LinkManager manager(LinkRole::host, { transport }, LinkManager::Environment { defaults, store, still },
        std::move(options));
    manager.start();
    settle(5);

    // A transport that hands up a send time that is no number (ours never do): no answer, no
    // exception out of the event loop, and the next ping is answered.
    transport->incoming().push(
        LinkMessage { 0, MessageType::ping, std::numeric_limits<double>::quiet_NaN(), {} });
    transport->incoming().push(
        LinkMessage { 0, MessageType::ping, std::numeric_limits<double>::infinity(), {} });
    transport->incoming().push(LinkMessage { 0, MessageType::ping, 42.0, {} });
    ASSERT_TRUE(runUntil([&] { return !transport->sent.empty(); }));
    settle(5);
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(transport->sent[0].type, MessageType::pong);
    EXPECT_EQ(json::decode<PongPayload>(
                  std::string(transport->sent[0].payload.begin(), transport->sent[0].payload.end()))
                  .t0,
        42.0);
}

TEST(LinkManagerLifetime, ATransportThatOutlivesTheSessionKeepsNothingOfIt)
{
    test::TempDir dir;
    auto defaults = std::make_unique<Defaults>(dir / "settings.ini");
    LinkFileStore store(dir / "keys");
    WiFiTransport::Options transportOptions;
    transportOptions.port = 0;
    transportOptions.listenAddress = "127.0.0.1";
    transportOptions.advertiser = std::make_shared<FakeServiceDirectory>()->makeAdvertiser();
    auto transport
        = std::make_shared<WiFiTransport>(LinkRole::host, Clock::system(), std::move(transportOptions));
    {
        test::ManualClock still;
        LinkManager::Options options;
        LinkManager manager(LinkRole::host, { transport },
            LinkManager::Environment { *defaults, store, still }, std::move(options));
        manager.start();
        ASSERT_TRUE(runUntil([&] { return transport->listeningPort() != 0; }));
    }
    // The session and its settings are gone; the transport runs on (its owner restarts it).
    defaults.reset();
    transport->start();
    ASSERT_TRUE(runUntil([&] { return transport->listeningPort() != 0; }));

    // A keyless hello meets no acceptance test of the dead session (it would refuse it, reading
    // settings that no longer exist): the transport's own rule admits it.
    test::RawLinkPeer peer(transport->listeningPort());
    ASSERT_TRUE(peer.connected());
    peer.send(keylessHello(Uuid::random()));
    ASSERT_TRUE(runUntil([&] { return transport->state() == LinkState::connected; }));
    settle(20);
    for (const auto& m : peer.received())
        EXPECT_NE(m.type, MessageType::pairingRejected);
}

} // namespace
} // namespace glyphory
