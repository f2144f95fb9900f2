// The host role over real sockets on 127.0.0.1: screening, promotion, admission, drops.

#include "TransportTestSupport.h"

#include "core/link/crypto/LinkCipher.h"
#include "core/link/transport/WiFiTransportWorker.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace glyphory::test {
namespace {

class WiFiHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = makeHost();
        host->start();
        ASSERT_EQ(waitForState(*host, LinkState::searching), LinkState::searching);
        port = waitListening(*host);
        ASSERT_NE(port, 0);
        // The listener says once that a port of its own is not advertised; the rest is each test's.
        ASSERT_EQ(
            lines.waitFor("wifi-host advertising off").rfind("wifi-host advertising off (port ", 0), 0u);
    }

    std::unique_ptr<WiFiTransport> makeHost(std::uint16_t onPort = 0)
    {
        WiFiTransport::Options options;
        options.port = onPort;
        options.listenAddress = "127.0.0.1";
        options.advertiser = directory->makeAdvertiser();
        auto transport = std::make_unique<WiFiTransport>(LinkRole::host, clock, std::move(options));
        transport->setEventSink(lines.sink());
        return transport;
    }

    // Connects a tablet that says hello and waits until the host has made it live.
    std::unique_ptr<RawPeer> connectTablet(const Uuid& id, const std::string& from = "127.0.0.1")
    {
        auto peer = std::make_unique<RawPeer>(port, from);
        peer->send(helloMessage(id));
        auto hello = nextIncoming(*host);
        EXPECT_TRUE(hello && hello->type == MessageType::hello);
        return peer;
    }

    // Admits the tablet whose hello carried `id`, then proves it with a sequenced message.
    void admit(RawPeer& peer, const Uuid& id)
    {
        host->markReliableReady(id);
        host->send(message(MessageType::strokeBegin, 1, R"({"admitted":true})"));
        auto got = peer.next();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->type, MessageType::strokeBegin);
    }

    std::optional<WiFiTransport::CandidateEvent> nextCandidateEvent()
    {
        return host->candidateEvents().next(eventually);
    }

    ManualClock clock;
    std::shared_ptr<FakeServiceDirectory> directory = std::make_shared<FakeServiceDirectory>();
    SinkLines lines;
    std::unique_ptr<WiFiTransport> host;
    std::uint16_t port = 0;
};

TEST_F(WiFiHost, helloPromotesAndDeliversTheWholeReadInOrder)
{
    const Uuid id = Uuid::random();
    RawPeer peer(port);
    Bytes bytes = frameOf(helloMessage(id));
    const Bytes stroke = frameOf(message(MessageType::strokeBegin, 1, R"({"n":1})"));
    const Bytes tail = frameOf(message(MessageType::strokeEnd, 2, R"({"n":2})"));
    bytes.insert(bytes.end(), stroke.begin(), stroke.end());
    bytes.insert(bytes.end(), tail.begin(), tail.begin() + 7); // a partial frame stays buffered
    peer.send(bytes);

    auto first = nextIncoming(*host);
    auto second = nextIncoming(*host);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->type, MessageType::hello);
    EXPECT_EQ(*second, message(MessageType::strokeBegin, 1, R"({"n":1})"));
    EXPECT_EQ(waitForState(*host, LinkState::connected), LinkState::connected);
    EXPECT_EQ(lines.waitFor("wifi-host promoted"), "wifi-host promoted inbound connection");

    peer.send(Bytes(tail.begin() + 7, tail.end()));
    auto third = nextIncoming(*host);
    ASSERT_TRUE(third);
    EXPECT_EQ(*third, message(MessageType::strokeEnd, 2, R"({"n":2})"));
}

TEST_F(WiFiHost, sequencedMessagesWaitForTheSessionToAcceptThePeer)
{
    const Uuid id = Uuid::random();
    auto peer = connectTablet(id);
    ASSERT_EQ(waitForState(*host, LinkState::connected), LinkState::connected);

    // Before acceptance only unsequenced kinds leave; order is kept, so the ping coming
    // first proves the stroke before it was dropped.
    host->send(message(MessageType::strokeBegin, 1));
    host->send(message(MessageType::ping));
    host->markReliableReady(Uuid::random()); // not this peer's hello
    host->send(message(MessageType::strokeBegin, 2));
    host->send(message(MessageType::heartbeat));
    host->markReliableReady(id);
    host->send(message(MessageType::strokeBegin, 3));

    std::vector<std::pair<MessageType, std::uint64_t>> seen;
    for (int i = 0; i < 3; ++i) {
        auto m = peer->next();
        ASSERT_TRUE(m);
        seen.emplace_back(m->type, m->seq);
    }
    const std::vector<std::pair<MessageType, std::uint64_t>> expected { { MessageType::ping, 0 },
        { MessageType::heartbeat, 0 }, { MessageType::strokeBegin, 3 } };
    EXPECT_EQ(seen, expected);
}

TEST_F(WiFiHost, connectionsThatDoNotOpenWithAVersionOneHelloAreClosedSilently)
{
    const Uuid id = Uuid::random();
    const std::vector<std::pair<std::string, Bytes>> cases {
        { "stroke first", frameOf(message(MessageType::strokeBegin, 1)) },
        { "hello version 2", frameOf(helloMessage(id, 2)) },
        { "hello that is not JSON", frameOf(message(MessageType::hello, 0, "{not json")) },
        { "hello without instanceID",
            frameOf(message(MessageType::hello, 0,
                R"({"protocolVersion":1,"role":"client","deviceName":"x","lastReceivedSeq":0})")) },
        { "bad version byte", Bytes { 0, 0, 0, 18, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "oversize length", Bytes { 0x7f, 0, 0, 0 } },
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        RawPeer peer(port);
        peer.send(bytes);
        EXPECT_TRUE(peer.waitClosed());
    }
    EXPECT_EQ(host->state(), LinkState::searching);
    EXPECT_TRUE(lines.drain().empty());
    EXPECT_TRUE(host->incoming().tryNext() == std::nullopt);
}

TEST_F(WiFiHost, dropsOfTheLiveConnectionGiveOneDropLineAndTheListenerStaysUp)
{
    struct Case {
        std::string name;
        std::function<void(RawPeer&)> act;
        std::string line;
    };
    const std::vector<Case> cases {
        { "peer closes", [](RawPeer& p) { p.close(); },
            "drop wifi-host rx-eof (peer closed) up=0.0s lastRx=0.0s ago lastTx=never ago rx=0KB tx=0KB" },
        { "oversize frame",
            [](RawPeer& p) {
                p.send(Bytes { 0x00, 0x89, 0x54, 0x40 });
            },
            "drop wifi-host frame-error(oversize(9000000)) up=0.0s lastRx=0.0s ago lastTx=never ago rx=0KB "
            "tx=0KB" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = connectTablet(Uuid::random());
        ASSERT_EQ(waitForState(*host, LinkState::connected), LinkState::connected);
        c.act(*peer);
        EXPECT_EQ(lines.waitFor("drop "), c.line);
        EXPECT_EQ(waitForState(*host, LinkState::searching), LinkState::searching);
    }
}

TEST_F(WiFiHost, refusedHelloGetsPairingRejectedThenClose)
{
    host->setPeerAcceptance([](const HelloPayload& hello) { return hello.identityKey.has_value(); });
    RawPeer peer(port);
    peer.send(helloMessage(Uuid::random()));
    auto refusal = peer.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->type, MessageType::pairingRejected);
    EXPECT_EQ(refusal->seq, 0u);
    EXPECT_EQ(refusal->payload, (Bytes { '{', '}' }));
    EXPECT_TRUE(peer.waitClosed());
    EXPECT_EQ(lines.waitFor("wifi-host rejecting"),
        "wifi-host rejecting connection: pairing token not accepted, closing");
    EXPECT_EQ(host->state(), LinkState::searching);
}

TEST_F(WiFiHost, idleConnectionsCannotLockOutTheTablet)
{
    for (const std::string tabletAddress : { "127.0.0.1", "127.0.0.2" }) {
        SCOPED_TRACE(tabletAddress);
        std::vector<std::unique_ptr<RawPeer>> idle;
        idle.reserve(4);
        for (int i = 0; i < 4; ++i)
            idle.push_back(std::make_unique<RawPeer>(port, "127.0.0.1"));
        // One address keeps at most two waiting: the two oldest made way.
        EXPECT_TRUE(idle[0]->waitClosed());
        EXPECT_TRUE(idle[1]->waitClosed());

        const Uuid id = Uuid::random();
        auto tablet = connectTablet(id, tabletAddress);
        admit(*tablet, id);
        tablet->close();
        ASSERT_EQ(waitForState(*host, LinkState::searching), LinkState::searching);
    }
}

TEST_F(WiFiHost, aFifthWaitingConnectionPushesOutTheOldest)
{
    std::vector<std::unique_ptr<RawPeer>> idle;
    for (int i = 1; i <= 5; ++i)
        idle.push_back(std::make_unique<RawPeer>(port, "127.0.0." + std::to_string(i)));
    EXPECT_TRUE(idle[0]->waitClosed());
    // The newest proves itself; the host has taken all five in by the time its hello arrives,
    // and the three between still wait.
    idle[4]->send(helloMessage(Uuid::random()));
    ASSERT_TRUE(nextIncoming(*host));
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_FALSE(idle[i]->closedNow()) << i;
}

TEST_F(WiFiHost, connectionsWithoutHelloAreClosedAfterTenSeconds)
{
    RawPeer silent(port);
    RawPeer partial(port, "127.0.0.2");
    partial.send(Bytes { 0, 0, 0, 30, 1 }); // the start of a frame, never finished
    // Let the host take both in before the clock moves: a tablet after them proves it.
    const Uuid tabletID = Uuid::random();
    auto tablet = connectTablet(tabletID, "127.0.0.3");
    admit(*tablet, tabletID);

    clock.advance(9.9);
    // Runs after the ticks; with the tablet live, the session hears it as the candidate.
    RawPeer probe(port, "127.0.0.4");
    probe.send(helloMessage(Uuid::random()));
    ASSERT_TRUE(nextCandidateEvent());
    EXPECT_FALSE(silent.closedNow());
    EXPECT_FALSE(partial.closedNow());

    clock.advance(0.1);
    EXPECT_TRUE(silent.waitClosed());
    EXPECT_TRUE(partial.waitClosed());
}

TEST_F(WiFiHost, aNewcomerDoesNotDisplaceTheAdmittedTabletUntilTheSessionAdmitsIt)
{
    using Kind = WiFiTransport::CandidateEvent::Kind;
    const Uuid tabletID = Uuid::random();
    auto tablet = connectTablet(tabletID);
    admit(*tablet, tabletID);

    const Uuid newcomerID = Uuid::random();
    RawPeer newcomer(port, "127.0.0.2");
    Bytes bytes = frameOf(helloMessage(newcomerID));
    const Bytes stroke = frameOf(message(MessageType::strokeBegin, 1, R"({"from":"newcomer"})"));
    bytes.insert(bytes.end(), stroke.begin(), stroke.end());
    newcomer.send(bytes);

    // The session hears the newcomer apart from the tablet, which keeps the link meanwhile.
    auto hello = nextCandidateEvent();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->kind, Kind::message);
    EXPECT_EQ(hello->message.type, MessageType::hello);
    auto sent = nextCandidateEvent();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->message, message(MessageType::strokeBegin, 1, R"({"from":"newcomer"})"));
    EXPECT_EQ(sent->connection, hello->connection);
    EXPECT_FALSE(host->incoming().next(std::chrono::milliseconds(50)));
    EXPECT_EQ(lines.waitFor("wifi-host holding"),
        "wifi-host holding inbound connection until the session admits it");
    host->send(message(MessageType::strokeBegin, 2, R"({"to":"tablet"})"));
    auto toTablet = tablet->next();
    ASSERT_TRUE(toTablet);
    EXPECT_EQ(toTablet->seq, 2u);
    // The session's hello goes to the newcomer only when addressed to it.
    host->sendToCandidate(hello->connection, helloMessage(Uuid::random(), 1, "host"));
    auto answer = newcomer.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, MessageType::hello);
    EXPECT_EQ(host->state(), LinkState::connected);
    EXPECT_FALSE(tablet->closedNow());

    // Admission: the newcomer replaces the tablet, and the session hears so in order.
    host->admitCandidate(hello->connection);
    auto promoted = nextCandidateEvent();
    ASSERT_TRUE(promoted);
    EXPECT_EQ(promoted->kind, Kind::promoted);
    EXPECT_FALSE(promoted->afterDrop);
    EXPECT_EQ(lines.waitFor("wifi-host promoted"),
        "wifi-host promoted inbound connection, replacing live connection");
    EXPECT_TRUE(tablet->waitClosed());
    // Nothing goes to it until the session, its keys in place, admits it.
    host->send(message(MessageType::heartbeat));
    host->markReliableReady(newcomerID);
    host->send(message(MessageType::strokeEnd, 3));
    auto toNewcomer = newcomer.next();
    ASSERT_TRUE(toNewcomer);
    EXPECT_EQ(toNewcomer->seq, 3u);
    // A replaced connection leaves no drop line.
    for (const auto& line : lines.drain())
        EXPECT_NE(line.rfind("drop ", 0), 0u) << line;
}

TEST_F(WiFiHost, aNewcomerTheSessionRefusesOrNeverAdmitsIsAnsweredAndLeavesTheTabletAlone)
{
    using Kind = WiFiTransport::CandidateEvent::Kind;
    const Uuid tabletID = Uuid::random();
    auto tablet = connectTablet(tabletID);
    admit(*tablet, tabletID);

    RawPeer refused(port, "127.0.0.2");
    refused.send(helloMessage(Uuid::random()));
    auto hello = nextCandidateEvent();
    ASSERT_TRUE(hello);
    const std::string why = R"({"reason":"wrongCode"})";
    host->rejectCandidate(hello->connection, Bytes(why.begin(), why.end()));
    auto refusal = refused.next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->type, MessageType::pairingRejected);
    EXPECT_EQ(std::string(refusal->payload.begin(), refusal->payload.end()), why);
    EXPECT_TRUE(refused.waitClosed());
    auto gone = nextCandidateEvent();
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind, Kind::gone);

    // One the session never answers is refused when its time is up, not dropped in silence.
    RawPeer stale(port, "127.0.0.3");
    stale.send(helloMessage(Uuid::random()));
    ASSERT_TRUE(nextCandidateEvent());
    clock.advance(10.0);
    auto late = stale.next();
    ASSERT_TRUE(late);
    EXPECT_EQ(late->type, MessageType::pairingRejected);
    EXPECT_TRUE(stale.waitClosed());

    host->send(message(MessageType::strokeEnd, 2));
    auto toTablet = tablet->next();
    ASSERT_TRUE(toTablet);
    EXPECT_EQ(toTablet->seq, 2u);
    EXPECT_EQ(host->state(), LinkState::connected);
}

TEST_F(WiFiHost, aWaitingNewcomerTakesOverWhenTheTabletLeaves)
{
    using Kind = WiFiTransport::CandidateEvent::Kind;
    const Uuid tabletID = Uuid::random();
    auto tablet = connectTablet(tabletID);
    admit(*tablet, tabletID);
    const Uuid newcomerID = Uuid::random();
    RawPeer newcomer(port, "127.0.0.2");
    newcomer.send(helloMessage(newcomerID));
    auto hello = nextCandidateEvent();
    ASSERT_TRUE(hello);

    // The tablet speaks again: the session's answer goes back to it, not to the newcomer.
    tablet->send(helloMessage(tabletID));
    ASSERT_TRUE(nextIncoming(*host));
    host->send(helloMessage(Uuid::random(), 1, "host"));
    auto answer = tablet->next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, MessageType::hello);

    tablet->close();
    EXPECT_EQ(lines.waitFor("drop "),
        "drop wifi-host rx-eof (peer closed) up=0.0s lastRx=0.0s ago lastTx=0.0s ago rx=0KB tx=0KB");
    EXPECT_EQ(lines.waitFor("wifi-host promoted"), "wifi-host promoted inbound connection");
    // The session heard its hello already: it learns that the newcomer is the live connection
    // now, and goes on with it there.
    auto promoted = nextCandidateEvent();
    ASSERT_TRUE(promoted);
    EXPECT_EQ(promoted->kind, Kind::promoted);
    EXPECT_TRUE(promoted->afterDrop);
    host->sendToCandidate(hello->connection, helloMessage(Uuid::random(), 1, "host"));
    auto toNewcomer = newcomer.next();
    ASSERT_TRUE(toNewcomer);
    EXPECT_EQ(toNewcomer->type, MessageType::hello);
    admit(newcomer, newcomerID);
}

TEST_F(WiFiHost, aNewcomerWaitsWhileTheLiveConnectionIsStillInItsHandshake)
{
    // The tablet said hello; the session has not admitted it yet (its keys are being agreed).
    const Uuid tabletID = Uuid::random();
    auto tablet = connectTablet(tabletID);

    const Uuid newcomerID = Uuid::random();
    RawPeer newcomer(port, "127.0.0.2");
    newcomer.send(helloMessage(newcomerID));
    EXPECT_EQ(lines.waitFor("wifi-host holding"),
        "wifi-host holding inbound connection until the session admits it");
    // Its hello does not reach the session while the handshake runs, and it displaces nothing.
    EXPECT_FALSE(host->incoming().next(std::chrono::milliseconds(100)));
    EXPECT_FALSE(host->candidateEvents().next(std::chrono::milliseconds(1)));
    EXPECT_FALSE(tablet->closedNow());
    host->send(message(MessageType::ping));
    auto toTablet = tablet->next();
    ASSERT_TRUE(toTablet);
    EXPECT_EQ(toTablet->type, MessageType::ping);

    // Once the tablet is admitted the session may hear the newcomer.
    admit(*tablet, tabletID);
    auto hello = nextCandidateEvent();
    ASSERT_TRUE(hello);
    EXPECT_EQ(
        json::decode<HelloPayload>(std::string(hello->message.payload.begin(), hello->message.payload.end()))
            .instanceID,
        newcomerID);
    EXPECT_FALSE(tablet->closedNow());
}

TEST_F(WiFiHost, aLiveConnectionNeverAdmittedMakesWayAfterTenSeconds)
{
    auto stranger = connectTablet(Uuid::random());
    const Uuid tabletID = Uuid::random();
    RawPeer tablet(port, "127.0.0.2");
    tablet.send(helloMessage(tabletID));
    EXPECT_EQ(lines.waitFor("wifi-host holding"),
        "wifi-host holding inbound connection until the session admits it");

    clock.advance(9.9);
    EXPECT_FALSE(host->incoming().next(std::chrono::milliseconds(50)));
    clock.advance(0.1);
    EXPECT_EQ(lines.waitFor("drop ").rfind("drop wifi-host not-admitted up=10.0s", 0), 0u);
    EXPECT_TRUE(stranger->waitClosed());
    // The tablet that waited is the live connection now, and the session hears its hello.
    auto hello = nextIncoming(*host);
    ASSERT_TRUE(hello);
    EXPECT_EQ(
        json::decode<HelloPayload>(std::string(hello->payload.begin(), hello->payload.end())).instanceID,
        tabletID);
    admit(tablet, tabletID);
}

TEST_F(WiFiHost, anUnadmittedPeerIsReadNoFurtherThanTheHeldBoundsUntilAdmitted)
{
    const Uuid id = Uuid::random();
    RawPeer peer(port);
    Bytes flood = frameOf(helloMessage(id));
    const Bytes heartbeat = frameOf(message(MessageType::heartbeat, 0, ""));
    for (int i = 0; i < 3000; ++i)
        flood.insert(flood.end(), heartbeat.begin(), heartbeat.end());
    peer.send(flood);

    // Up to the bound, however long a slow build takes to promote and read; then nothing more.
    std::size_t before = 0;
    while (before < wifi::maxHeldMessages && nextIncoming(*host))
        ++before;
    EXPECT_EQ(before, wifi::maxHeldMessages);
    EXPECT_FALSE(host->incoming().next(std::chrono::milliseconds(200)));

    host->markReliableReady(id);
    std::size_t after = 0;
    while (after < 3001 - before && nextIncoming(*host))
        ++after;
    EXPECT_EQ(before + after, 3001u);
}

TEST_F(WiFiHost, aConnectionThatHasNotSaidHelloMayAnnounceNoMoreThanAHelloNeeds)
{
    // A frame of 1 MiB announced before any hello: refused at once, nothing kept for it.
    RawPeer greedy(port);
    greedy.send(Bytes { 0x00, 0x10, 0x00, 0x00, 1 });
    EXPECT_TRUE(greedy.waitClosed());
    // A hello of ordinary size still opens a connection.
    const Uuid id = Uuid::random();
    auto tablet = connectTablet(id);
    admit(*tablet, id);
}

TEST_F(WiFiHost, aSendThatMakesNoProgressForTenSecondsWedgesTheConnection)
{
    const Uuid id = Uuid::random();
    auto peer = connectTablet(id);
    host->markReliableReady(id);
    host->setReliableWindowProvider([] { return 5; });
    // The peer reads nothing: far more than the socket buffers can take stays unwritten.
    const std::string big(7'000'000, 'x');
    for (std::uint64_t seq = 1; seq <= 6; ++seq)
        host->send(message(MessageType::lessonChunk, seq, big));

    // Writes complete while the socket buffers fill; then nothing moves. Each round moves the
    // clock well past the limit, so the first tick after the last completion fires.
    std::string wedge;
    for (int round = 0; round < 100 && wedge.empty(); ++round) {
        clock.advance(10.0);
        while (auto line = lines.lines.next(std::chrono::milliseconds(50)))
            if (line->rfind("Link send wedged", 0) == 0) {
                wedge = *line;
                break;
            }
    }
    EXPECT_EQ(wedge.rfind("Link send wedged queue=", 0), 0u) << wedge;
    EXPECT_NE(wedge.find(" window=5/8 lastWrite="), std::string::npos) << wedge;
    const std::string drop = lines.waitFor("drop ");
    EXPECT_EQ(drop.rfind("drop wifi-host send-wedged up=", 0), 0u) << drop;
    EXPECT_EQ(waitForState(*host, LinkState::searching), LinkState::searching);
}

TEST_F(WiFiHost, sealedSendsLeaveSealedWholeAndInTheOrderTheyWereGiven)
{
    const Uuid id = Uuid::random();
    auto peer = connectTablet(id);
    admit(*peer, id);
    const auto hostKey = crypto::X25519PrivateKey::generate();
    const auto tabletKey = crypto::X25519PrivateKey::generate();
    const Bytes nonce(32, 7);
    auto sealer = std::make_shared<LinkCipher>(hostKey, tabletKey.publicKey(), nonce, nonce, false);
    LinkCipher opener(tabletKey, hostKey.publicKey(), nonce, nonce, true);

    // Large frames fill the socket buffers, so later frames must queue behind the unwritten
    // rest instead of overtaking it; the small ones between them go out at once otherwise.
    std::vector<LinkMessage> sent;
    for (std::uint64_t seq = 2; seq <= 9; ++seq) {
        const std::size_t size = seq % 3 == 0 ? 3'000'000 : 40;
        std::string body(size, 'a');
        body[size / 2] = static_cast<char>('a' + seq);
        sent.push_back(message(MessageType::lessonChunk, seq, body));
        host->sendSealed(sent.back(), sealer);
    }
    for (const auto& expected : sent) {
        auto got = peer->next();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->seq, expected.seq);
        ASSERT_EQ(got->payload.size(), expected.payload.size() + LinkCipher::sealOverhead);
        EXPECT_EQ(std::search(got->payload.begin(), got->payload.end(), expected.payload.begin(),
                      expected.payload.begin()
                          + std::ptrdiff_t(std::min<std::size_t>(expected.payload.size(), 32))),
            got->payload.end())
            << "plaintext on the wire, seq " << expected.seq;
        // Opening in arrival order also proves the counters left in order.
        EXPECT_EQ(opener.open(got->payload, got->wireType(), got->seq), expected.payload) << expected.seq;
    }
}

TEST_F(WiFiHost, plainSendsLeaveWholeAndInOrderWhenTheSocketTakesOnlyPartOfThem)
{
    const Uuid id = Uuid::random();
    auto peer = connectTablet(id);
    admit(*peer, id);
    // A large plain payload goes out behind its header straight from the message; the part the
    // kernel does not take at once must follow it exactly, before any later frame.
    std::vector<LinkMessage> sent;
    for (std::uint64_t seq = 2; seq <= 9; ++seq) {
        std::string body(seq % 3 == 0 ? 3'000'001 : 40, 'a');
        for (std::size_t i = 0; i < body.size(); i += 4093)
            body[i] = static_cast<char>('a' + (i / 4093 + seq) % 26);
        sent.push_back(message(MessageType::lessonChunk, seq, body));
        host->send(sent.back());
    }
    for (const auto& expected : sent) {
        auto got = peer->next();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->seq, expected.seq);
        EXPECT_TRUE(got->payload == expected.payload) << "seq " << expected.seq;
    }
}

TEST_F(WiFiHost, smallSendsFromTheCallerStayWholeAndInOrderWhileTheSocketFillsAndDrains)
{
    const Uuid id = Uuid::random();
    auto peer = connectTablet(id);
    admit(*peer, id);
    // Faster than the peer reads: the kernel stops taking bytes part-way through some frames,
    // whose rest then waits for the transport's thread, and it takes more again as the peer
    // catches up. Unsequenced and sequenced kinds alternate.
    std::vector<LinkMessage> sent;
    for (std::uint64_t i = 0; i < 400; ++i) {
        std::string body(40'000 + i, 'a');
        body[i % body.size()] = static_cast<char>('A' + i % 26);
        const bool sequenced = i % 2 == 0;
        sent.push_back(message(
            sequenced ? MessageType::strokePoint : MessageType::heartbeat, sequenced ? i + 2 : 0, body));
    }
    std::vector<LinkMessage> got;
    std::string broken;
    std::thread reader([&] {
        try {
            while (got.size() < sent.size())
                if (auto m = peer->next())
                    got.push_back(std::move(*m));
                else
                    return;
        } catch (const FrameCodecError& error) {
            broken = error.what(); // bytes of two frames mixed
        }
    });
    for (const auto& m : sent)
        host->send(m);
    reader.join();
    ASSERT_EQ(broken, "");
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(got[i], sent[i]) << "message " << i;
}

TEST_F(WiFiHost, stopClosesEverythingAndStartListensAgain)
{
    auto tablet = connectTablet(Uuid::random());
    host->start(); // a second start changes nothing
    host->stop();
    EXPECT_EQ(lines.waitFor("wifi-host closed"), "wifi-host closed by app (stop)");
    EXPECT_EQ(waitForState(*host, LinkState::idle), LinkState::idle);
    EXPECT_TRUE(tablet->waitClosed());

    host->start();
    const std::uint16_t again = waitListening(*host);
    ASSERT_NE(again, 0);
    port = again;
    auto next = connectTablet(Uuid::random());
    EXPECT_EQ(waitForState(*host, LinkState::connected), LinkState::connected);
}

TEST(WiFiHostListener, aPortInUseFailsAndTheListenerRestartsOnceItIsFreeAndItsWaitIsOver)
{
    auto blocker = std::make_unique<QTcpServer>();
    ASSERT_TRUE(blocker->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const std::uint16_t busy = blocker->serverPort();

    // The wait before the restart is the clock's: far longer than the test could sleep through.
    ManualClock clock;
    SinkLines lines;
    WiFiTransport::Options options;
    options.port = busy;
    options.listenAddress = "127.0.0.1";
    options.advertiser = std::make_shared<FakeServiceDirectory>()->makeAdvertiser();
    options.reconnectDelay = 30;
    WiFiTransport host(LinkRole::host, clock, std::move(options));
    host.setEventSink(lines.sink());
    host.start();
    EXPECT_EQ(waitForState(host, LinkState::failed), LinkState::failed);
    EXPECT_EQ(lines.waitFor("wifi-host listener failed").rfind("wifi-host listener failed: ", 0), 0u);
    ASSERT_TRUE(waitForTimers(clock, 2)); // the 1 s tick and the restart

    blocker.reset();
    clock.advance(29.5);
    EXPECT_EQ(host.listeningPort(), 0);
    EXPECT_DOUBLE_EQ(clock.nextDue().value_or(0) - clock.uptime(), 0.5);
    clock.advance(0.5);
    EXPECT_EQ(waitListening(host), busy);
    RawPeer peer(busy);
    peer.send(helloMessage(Uuid::random()));
    EXPECT_EQ(waitForState(host, LinkState::connected), LinkState::connected);
}

TEST(WiFiDropLine, readsAsTheEventLogExpects)
{
    struct Case {
        WiFiDropFacts facts;
        double now;
        std::string line;
    };
    const std::vector<Case> cases {
        { { LinkRole::host, "closed", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0 }, 5,
            "drop wifi-host closed up=0.0s lastRx=never ago lastTx=never ago rx=0KB tx=0KB" },
        { { LinkRole::client, "nw-failed", "Connection refused", 1.0, 2.0, 3.25, 2047, 1024 * 1024 }, 4.5,
            "drop wifi-client nw-failed error=Connection refused up=3.5s lastRx=2.5s ago lastTx=1.2s ago "
            "rx=1KB tx=1024KB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(wifiDropLine(c.facts, c.now), c.line);
}

} // namespace
} // namespace glyphory::test
