// The link session's timed work and inbound dispatch, over an in-memory transport and a clock
// the test moves: heartbeats, resends after a stall, statistics, clock-sync bursts and readings.

#include "SessionTestSupport.h"

#include "testing/InMemoryTransport.h"
#include "testing/ManualClock.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace glyphory {
namespace {

using test::settle;

// Runs a host-role session on one end of an in-memory pair and plays the peer by hand from the
// other. SetUp leaves the session connected with its first output already collected, so a test
// moves the clock or calls peerSends, then looks at what arrived() returns. The session's time
// moves only through clock.advance, which is why the tests can expect exact counts. manager is
// declared after the settings, store, clock and transport it is built on, so it is destroyed
// before them.
class LinkTimers : public ::testing::Test {
protected:
    test::TempDir dir;
    Defaults defaults { dir / "settings.ini" };
    LinkFileStore store { dir / "keys" };
    test::ManualClock clock { 5000 };
    InMemoryTransport::Pair pair = InMemoryTransport::makePair();
    std::unique_ptr<LinkManager> manager;
    // One identity for the whole test, so a second peerSaysHello comes from the same peer as the
    // first.
    const Uuid peerInstance = Uuid::random();

    void SetUp() override
    {
        LinkManager::Options options;
        manager = std::make_unique<LinkManager>(LinkRole::host,
            std::vector<std::shared_ptr<StrokeTransport>> { pair.first },
            LinkManager::Environment { defaults, store, clock }, std::move(options));
        // Only an admitted peer makes the session connected: this one pairs by code in clear.
        defaults.setAllowKeylessHello(true);
        // Set before start(), so the answer is in place when the hello comes in.
        manager->setAcceptsPeer([](const HelloPayload&) { return true; });
        manager->start();
        settle(5);
        peerSaysHello();
        // Throws away what starting and admitting the peer sent, so a test's first arrived() holds
        // only what the test caused.
        arrived();
    }

    void peerSaysHello()
    {
        HelloPayload hello;
        hello.role = "client";
        hello.deviceName = "Pad";
        hello.instanceID = peerInstance;
        hello.pairingToken = "123456";
        const std::string text = json::encodeCompact(hello);
        peerSends(LinkMessage { 0, MessageType::hello, 0, Bytes(text.begin(), text.end()) });
    }

    // What reached the far end since the last call.
    std::vector<LinkMessage> arrived()
    {
        // Sent messages wait in the pair until delivered one by one; draining them all first means
        // takeArrived misses nothing already sent.
        while (pair.first->deliverOne()) { }
        return pair.second->takeArrived();
    }

    static std::size_t countOf(const std::vector<LinkMessage>& messages, MessageType type)
    {
        return static_cast<std::size_t>(std::count_if(
            messages.begin(), messages.end(), [type](const auto& m) { return m.type == type; }));
    }

    // Delivers the message to the session and turns the event loop, so the reaction to it has run
    // by the time this returns. Whatever the session answers stays queued until arrived() fetches
    // it.
    void peerSends(LinkMessage message)
    {
        pair.second->send(std::move(message));
        while (pair.second->deliverOne()) { }
        settle(5);
    }
};

TEST_F(LinkTimers, HeartbeatLeavesOncePerSecondNotInTheFirst)
{
    ASSERT_EQ(manager->state(), LinkState::connected);
    // 0.9375 and 0.0625 are exact in binary, so the two steps add up to exactly one second and the
    // tick is due with no rounding slack.
    clock.advance(0.9375);
    EXPECT_EQ(countOf(arrived(), MessageType::heartbeat), 0u);
    clock.advance(0.0625);
    EXPECT_EQ(countOf(arrived(), MessageType::heartbeat), 1u);
    // One long advance fires each tick that falls inside it: three seconds give three heartbeats,
    // not one late one.
    clock.advance(3.0);
    EXPECT_EQ(countOf(arrived(), MessageType::heartbeat), 3u);
}

TEST_F(LinkTimers, UnacknowledgedMessageIsResentAfterThreeSecondsWithoutProgress)
{
    manager->sendData(MessageType::macExportProgress, Bytes { '{', '}' });
    EXPECT_EQ(countOf(arrived(), MessageType::macExportProgress), 1u);
    clock.advance(2.9375);
    EXPECT_EQ(countOf(arrived(), MessageType::macExportProgress), 0u);
    // Brings the stall to 3.9375 s: past the three-second limit once, but too short for a second
    // resend.
    clock.advance(1.0);
    const auto again = arrived();
    ASSERT_EQ(countOf(again, MessageType::macExportProgress), 1u);

    // Acknowledged: no more resends. An ack that is not 8 bytes is ignored.
    peerSends(LinkMessage { 0, MessageType::ack, 0, Bytes(7, 0) });
    EXPECT_EQ(manager->unacknowledgedCount(), 1u);
    // The progress message was the first sequenced one of this session, so its number is 1 and
    // acknowledging 1 empties the list.
    peerSends(LinkMessage { 0, MessageType::ack, 0, AckPayload::encode(1) });
    EXPECT_EQ(manager->unacknowledgedCount(), 0u);
    // Longer than a whole stall period, so a message still waiting would have been resent by now.
    clock.advance(4.0);
    EXPECT_EQ(countOf(arrived(), MessageType::macExportProgress), 0u);
}

// A reader that answers at once, as the application's does on messagesReceived: its answer
// leaves ahead of the acknowledgement of what it answered, and a bulk message it takes there is
// acknowledged by that one acknowledgement, not one held below it and another a turn later.
TEST_F(LinkTimers, AReaderAnswersAheadOfTheOneAcknowledgementOfWhatItTook)
{
    arrived();
    // Drains the queue inside the signal, before control returns to the session. Stroke points are
    // echoed back, while other types are taken without an answer.
    const auto reading = QObject::connect(manager.get(), &LinkManager::messagesReceived, [this] {
        while (auto m = manager->takeReceived())
            if (m->type == MessageType::strokePoint)
                manager->sendData(MessageType::strokePoint, std::move(m->payload));
    });
    // Turns the output into names in sending order, with the number spelled out for
    // acknowledgements, so one comparison checks order, count and number together.
    const auto summary = [this] {
        std::vector<std::string> out;
        for (const auto& m : arrived())
            out.push_back(m.type == MessageType::ack ? "ack " + std::to_string(*AckPayload::decode(m.payload))
                                                     : std::string(messageTypeName(m.type)));
        return out;
    };
    peerSends(LinkMessage { 1, MessageType::strokePoint, 0, Bytes { 'p' } });
    EXPECT_EQ(summary(), (std::vector<std::string> { "strokePoint", "ack 1" }));
    // The reader takes the chunk but sends nothing back, so the single acknowledgement of 2 is all
    // that may leave.
    peerSends(LinkMessage { 2, MessageType::lessonChunk, 0, Bytes(64, 'c') });
    EXPECT_EQ(summary(), (std::vector<std::string> { "ack 2" }));
    QObject::disconnect(reading);
}

TEST_F(LinkTimers, StatisticsSampleEverySecondAndHeartbeatsNeverReachTheReader)
{
    peerSends(LinkMessage { 1, MessageType::lessonTitle, 0, Bytes { '{', '}' } });
    peerSends(LinkMessage { 0, MessageType::heartbeat, 0, {} });
    EXPECT_EQ(manager->stats().receivedCount, 0) << "sampled only by the statistics tick";
    clock.advance(1.0);
    // Two messages came in but only the title counts; the heartbeat is left out here as well as
    // from the reader's queue.
    EXPECT_EQ(manager->stats().receivedCount, 1);
    EXPECT_EQ(manager->stats().messagesPerSec, 1.0);
    // The rate covers only the second since the last sample, so it falls to zero while
    // receivedCount keeps its total.
    clock.advance(1.0);
    EXPECT_EQ(manager->stats().messagesPerSec, 0.0);
    auto first = manager->takeReceived();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, MessageType::lessonTitle);
    EXPECT_FALSE(manager->takeReceived());
}

TEST_F(LinkTimers, BurstSendsEightPingsAndResyncStartsAnotherEveryTenSeconds)
{
    manager->restartClockSync();
    clock.advance(1.0);
    EXPECT_EQ(countOf(arrived(), MessageType::ping), 8u);
    // Takes the time since the restart to 9.5 s, just short of the next burst; the following
    // second reaches 10.5 s and must hold all eight pings of it.
    clock.advance(8.5);
    EXPECT_EQ(countOf(arrived(), MessageType::ping), 0u);
    clock.advance(1.0);
    EXPECT_EQ(countOf(arrived(), MessageType::ping), 8u);
}

TEST_F(LinkTimers, PongsBecomeReadingsAndPingsAreAnswered)
{
    const double sent = clock.uptime();
    clock.advance(0.021);
    const std::string pong = json::encodeCompact(PongPayload { sent, 500.000, 500.001 });
    // t1 − t2 = −1 ms and t3 − t0 = 21 ms: a round trip of 20 ms.
    peerSends(LinkMessage { 0, MessageType::pong, 500.001, Bytes(pong.begin(), pong.end()) });
    ASSERT_EQ(manager->rttHistory().size(), 1u);
    EXPECT_NEAR(manager->rttHistory().back(), 20.0, 1e-6);
    EXPECT_NEAR(manager->stats().rttMs, 20.0, 1e-6);
    // The offset is the peer's clock minus ours, averaged over both legs. With sent at 5000 the
    // legs give −4500.000 s and −4500.020 s, so the offset is −4,500,010 ms.
    EXPECT_NEAR(
        manager->stats().clockOffsetMs, ((500.000 - sent) + (500.001 - (sent + 0.021))) / 2 * 1000, 1e-3);
    // Peer time becomes local time by subtracting the offset: 500.5 + 4500.010 = 5000.510.
    EXPECT_NEAR(manager->localTime(500.5), 500.5 - manager->stats().clockOffsetMs / 1000, 1e-9);
    EXPECT_TRUE(manager->stats().lastSyncAt.has_value());

    peerSends(LinkMessage { 0, MessageType::ping, 42.0, {} });
    const auto out = arrived();
    const auto answer
        = std::find_if(out.begin(), out.end(), [](const auto& m) { return m.type == MessageType::pong; });
    ASSERT_NE(answer, out.end());
    // The ping's own timestamp returns as t0, so the side that sent it can work out the round trip
    // from the pong alone.
    EXPECT_EQ(
        json::decode<PongPayload>(std::string(answer->payload.begin(), answer->payload.end())).t0, 42.0);
}

TEST(LinkClockReadings, AbsentValuesKeepTheOldOnesAndHistoryKeepsTheNewest120)
{
    LinkClock clock;
    // The legs give 490.000 s and 489.980 s, whose mean is the 489,990 ms expected below. A first
    // reading has nothing to compare with, so jitter and drift stay empty.
    const auto reading = clock.record(PongPayload { 10.000, 500.000, 500.001 }, 10.021);
    EXPECT_NEAR(reading.rtt, 20.0, 1e-6);
    EXPECT_NEAR(*reading.offset, 489'990.0, 1e-3);
    EXPECT_FALSE(reading.jitter);
    EXPECT_FALSE(reading.drift);

    LinkStats stats;
    // Nonzero on purpose: if an empty jitter or drift were written as zero, the checks after the
    // loop would show it.
    stats.jitterMs = 7;
    stats.driftPPM = 3;
    std::deque<double> history;
    // Round trips 0 to 120 make 121 entries, one over the limit, so the oldest, 0, drops out and 1
    // moves to the front.
    for (int i = 0; i < 121; ++i) {
        auto r = reading;
        r.rtt = i;
        applyReading(r, stats, history);
    }
    EXPECT_EQ(stats.jitterMs, 7);
    EXPECT_EQ(stats.driftPPM, 3);
    EXPECT_NEAR(stats.clockOffsetMs, 489'990.0, 1e-3);
    ASSERT_EQ(history.size(), rttHistoryLimit);
    EXPECT_EQ(history.front(), 1.0);
}

TEST_F(LinkTimers, ModeDecidesWhichTransportsMayCarryTheSession)
{
    // This mode rules out the in-memory transport, so the session stops it and goes idle. The
    // choice is also written to the settings as text.
    manager->setMode(LinkManager::Mode::usbOnly);
    EXPECT_EQ(defaults.linkMode(), std::optional<std::string>("usbOnly"));
    EXPECT_EQ(manager->state(), LinkState::idle);
    EXPECT_TRUE(pair.first->stopped());
    manager->setMode(LinkManager::Mode::automatic);
    settle(5);
    EXPECT_FALSE(pair.first->stopped());
    EXPECT_EQ(manager->state(), LinkState::searching) << "connected only once the peer is admitted again";
    // Restarting the transport does not bring the old admission back; the peer has to say hello
    // again.
    peerSaysHello();
    EXPECT_EQ(manager->state(), LinkState::connected);
    EXPECT_EQ(linkModeFromText("bogus"), std::nullopt);

    // Live kinds are dropped while not connected; other kinds wait for a resend.
    manager->stop();
    manager->sendData(MessageType::strokePoint, Bytes { '{', '}' });
    EXPECT_EQ(manager->unacknowledgedCount(), 0u);
    manager->sendData(MessageType::macExportProgress, Bytes { '{', '}' });
    EXPECT_EQ(manager->unacknowledgedCount(), 1u);
}

TEST_F(LinkTimers, EventLogKeepsTheNewestForty)
{
    for (int i = 0; i < 41; ++i)
        manager->logEvent("line " + std::to_string(i));
    ASSERT_EQ(manager->eventLog().size(), LinkManager::eventLogLimit);
    EXPECT_EQ(manager->eventLog().front(), "line 1");
    EXPECT_EQ(manager->lastEvent(), std::optional<std::string>("line 40"));
}

} // namespace
} // namespace glyphory
