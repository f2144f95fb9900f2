#include "core/link/session/LinkWireState.h"
#include "core/wire/HandshakePayloads.h"
#include "testing/ManualClock.h"
#include "tests/core/link/LogCapture.h"

#include "tests/core/link/RecordingTransport.h"

#include <gtest/gtest.h>

#include <QLoggingCategory>

#include <mutex>
#include <thread>
#include <vector>

namespace glyphory {
namespace {

using test::RecordingTransport;

// A wire with a hand-driven clock, acknowledgement callbacks run at once, a route and a reader.
struct Fixture {
    test::ManualClock clock { 100 };
    int posted = 0;
    LinkWireState wire { clock, [this](const std::function<void()>& block) {
                            ++posted;
                            block();
                        } };
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::vector<LinkMessage> yielded;
    std::vector<std::vector<std::uint64_t>> acknowledgedBlocks;

    // Moves the clock on to `uptime`.
    void at(double uptime) { clock.advance(uptime - clock.uptime()); }

    Fixture()
    {
        wire.setRunning(true);
        wire.setRoute(transport);
        wire.setAcknowledged([this](const LinkMessage& m) {
            if (acknowledgedBlocks.empty())
                acknowledgedBlocks.emplace_back();
            acknowledgedBlocks.back().push_back(m.seq);
        });
    }
    bool receive(MessageType type, std::uint64_t seq, double tSender = 1.0)
    {
        LinkMessage m;
        m.type = type;
        m.seq = seq;
        m.tSender = tSender;
        m.payload = { static_cast<std::uint8_t>(seq) };
        return wire.receive(m, *transport, [this](const LinkMessage& d) { yielded.push_back(d); });
    }
    std::vector<std::uint64_t> yieldedSeqs()
    {
        std::vector<std::uint64_t> seqs;
        for (const auto& m : yielded)
            seqs.push_back(m.seq);
        return seqs;
    }
    // The reader takes the oldest message it has not taken yet.
    void take()
    {
        ASSERT_LT(taken, yielded.size());
        wire.messageConsumed(yielded[taken++]);
    }
    std::size_t taken = 0;
};

std::vector<std::uint64_t> seqs(std::uint64_t first, std::uint64_t last)
{
    std::vector<std::uint64_t> out;
    for (auto s = first; s <= last; ++s)
        out.push_back(s);
    return out;
}

TEST(LinkWireState, SendNeedsARouteAndNumbersInOrder)
{
    Fixture f;
    f.wire.setRoute(nullptr);
    EXPECT_THROW(f.wire.send(MessageType::lessonReceived, { 1 }), LinkCancelledError);
    EXPECT_EQ(f.wire.unacknowledgedCount(), 0u) << "nothing was numbered";

    f.wire.setRoute(f.transport);
    f.wire.send(MessageType::lessonReceived, { 1 });
    f.wire.send(MessageType::ping, {});
    f.wire.send(MessageType::macExportProgress, { 2, 3 });
    ASSERT_EQ(f.transport->sent.size(), 3u);
    EXPECT_EQ(f.transport->sent[0].seq, 1u);
    EXPECT_EQ(f.transport->sent[1].seq, 0u) << "unsequenced kinds travel as 0";
    EXPECT_EQ(f.transport->sent[2].seq, 2u);
    EXPECT_EQ(f.transport->sent[2].tSender, 100.0);
    EXPECT_EQ(f.wire.unacknowledgedCount(), 2u);
    EXPECT_EQ(f.wire.unacknowledgedBytes(), 3);
}

TEST(LinkWireState, DeliversInOrderAndAcknowledgesEveryArrival)
{
    Fixture f;
    EXPECT_TRUE(f.receive(MessageType::strokeBegin, 1));
    EXPECT_TRUE(f.receive(MessageType::strokeEnd, 3)); // ahead of a gap: held
    EXPECT_TRUE(f.receive(MessageType::strokePoint, 2)); // fills it: 2 and 3 go
    EXPECT_TRUE(f.receive(MessageType::strokePoint, 2)); // duplicate
    EXPECT_TRUE(f.receive(MessageType::unknown, 4)); // counted and acknowledged, not yielded
    EXPECT_TRUE(f.receive(MessageType::heartbeat, 0)); // unsequenced: passed at once, no ack
    EXPECT_TRUE(f.receive(MessageType::heartbeat, 9)); // numbered: goes the sequenced way, answered
    EXPECT_EQ(f.yieldedSeqs(), (std::vector<std::uint64_t> { 1, 2, 3, 0 }));
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 1, 1, 3, 3, 4, 4 }));
    const auto counters = f.wire.takeCounters();
    EXPECT_EQ(counters.received, 5);
    EXPECT_EQ(counters.recent, 5);
    EXPECT_EQ(counters.duplicates, 1);
    EXPECT_EQ(f.wire.takeCounters().recent, 0);

    // While stopped everything is dropped without an answer.
    f.wire.setRunning(false);
    EXPECT_TRUE(f.receive(MessageType::strokeBegin, 5));
    EXPECT_EQ(f.yielded.size(), 4u);
    EXPECT_TRUE(f.transport->sent.empty());
}

TEST(LinkWireState, ABatchOwesOneAcknowledgementTheLatest)
{
    Fixture f;
    f.wire.beginBatch();
    f.receive(MessageType::strokeBegin, 1);
    f.receive(MessageType::strokePoint, 3); // ahead of a gap
    f.receive(MessageType::strokePoint, 2);
    f.wire.beginBatch(); // nested: only the outer end sends
    f.receive(MessageType::lessonChunk, 4);
    f.wire.endBatch();
    EXPECT_TRUE(f.transport->sent.empty()) << "nothing leaves while the batch is open";
    f.wire.endBatch();
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 3 })) << "chunk 4 is not taken yet";

    // The reader's takes in a batch: one acknowledgement, after the last.
    f.receive(MessageType::lessonChunk, 5);
    f.transport->sent.clear();
    f.wire.beginBatch();
    f.take(); // 1, 2, 3: not bulk, nothing owed
    f.take();
    f.take();
    EXPECT_TRUE(f.transport->sent.empty());
    f.take(); // chunk 4
    f.take(); // chunk 5
    EXPECT_TRUE(f.transport->sent.empty());
    f.wire.endBatch();
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 5 }));

    // What is owed leaves at once when asked (the connection may change next), and only once.
    f.wire.beginBatch();
    f.receive(MessageType::strokeEnd, 6);
    f.wire.sendOwedAcknowledgement();
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 6 }));
    f.transport->sent.clear();
    f.wire.endBatch();
    EXPECT_TRUE(f.transport->sent.empty());

    // Nothing is owed to a stopped wire.
    f.wire.beginBatch();
    f.receive(MessageType::strokeEnd, 7);
    f.wire.setRunning(false);
    f.wire.endBatch();
    EXPECT_TRUE(f.transport->sent.empty());
}

TEST(LinkWireState, OnlyAboutEveryTenthAcknowledgementIsLogged)
{
    Fixture f;
    // A debug line: silent unless the category's debug output is switched on.
    {
        test::LogCapture quiet;
        f.receive(MessageType::strokePoint, 1);
        EXPECT_TRUE(test::LogCapture::lines().empty());
    }
    QLoggingCategory::setFilterRules(QStringLiteral("app.glyphory.studio.Link.debug=true"));
    test::LogCapture log;
    for (std::uint64_t s = 2; s <= 25; ++s)
        f.receive(MessageType::strokePoint, s);
    f.wire.resetReceiving(); // a new peer instance: logging starts over
    f.receive(MessageType::strokePoint, 1);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_EQ(test::LogCapture::lines(),
        (std::vector<std::string> { "Link ack sent seq=11", "Link ack sent seq=21", "Link ack sent seq=1" }));
}

TEST(LinkWireState, UntakenBulkHoldsTheAcknowledgementBack)
{
    Fixture f;
    for (std::uint64_t s = 1; s <= 4; ++s)
        f.receive(MessageType::lessonReceived, s);
    f.receive(MessageType::lessonChunk, 5);
    for (std::uint64_t s = 6; s <= 9; ++s)
        f.receive(MessageType::lessonTitle, s);
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 1, 2, 3, 4, 4, 4, 4, 4, 4 }));
    EXPECT_EQ(f.wire.acknowledgementPoint(), 4u);
    f.taken = 4;
    f.take(); // the reader takes chunk 5
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 9 }));
}

TEST(LinkWireState, BulkBeyondThirtyTwoUntakenIsRefusedUntilTheReaderCatchesUp)
{
    Fixture f;
    for (std::uint64_t s = 1; s <= 32; ++s)
        f.receive(MessageType::videoChunk, s, 10.0 + static_cast<double>(s));
    f.transport->sent.clear();
    f.receive(MessageType::videoChunk, 33, 43.0);
    EXPECT_EQ(f.yielded.size(), 32u) << "the 33rd is refused";
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 0 })) << "but answered";
    EXPECT_EQ(f.wire.takeCounters().peakBulk, 32u);

    f.take(); // chunk 1 taken: acknowledge up to just below the oldest untaken one
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 1 }));
    f.receive(MessageType::videoChunk, 33, 43.0); // the peer's resend
    EXPECT_EQ(f.yielded.size(), 33u);

    // A late resend of a delivered chunk bypasses the limit: a duplicate, still answered.
    f.receive(MessageType::videoChunk, 2, 12.0);
    EXPECT_EQ(f.yielded.size(), 33u);
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 1, 1 }));
    EXPECT_EQ(f.wire.takeCounters().duplicates, 1);
}

TEST(LinkWireState, TheMessageFillingTheHeadGapIsNeverRefused)
{
    Fixture f;
    // Chunk 1 is lost; 2 to 33 arrive and wait behind the gap, filling the 32 places.
    for (std::uint64_t s = 2; s <= 33; ++s)
        f.receive(MessageType::lessonChunk, s, static_cast<double>(s));
    f.receive(MessageType::lessonChunk, 34, 34.0); // refused: no room
    // The same chunk resent while it waits is not counted twice.
    f.receive(MessageType::lessonChunk, 20, 20.0);
    EXPECT_TRUE(f.yielded.empty());
    EXPECT_EQ(f.wire.takeCounters().peakBulk, 32u);

    // The resend of chunk 1 is let in, and releases everything behind it.
    f.receive(MessageType::lessonChunk, 1, 1.0);
    EXPECT_EQ(f.yieldedSeqs(), seqs(1, 33));
    f.transport->sent.clear();
    for (int i = 0; i < 33; ++i)
        f.take();
    EXPECT_EQ(f.transport->takeAcks().back(), 33u);
    f.receive(MessageType::lessonChunk, 34, 34.0);
    EXPECT_EQ(f.yieldedSeqs(), seqs(1, 34));
}

TEST(LinkWireState, AcknowledgementsReleaseInOrderAndReportOnTheQueue)
{
    Fixture f;
    for (int i = 0; i < 5; ++i)
        f.wire.send(MessageType::lessonReceived, Bytes(10, 1));
    f.wire.acknowledge(9); // never given out: ignored, nothing posted
    EXPECT_EQ(f.posted, 0);
    EXPECT_EQ(f.wire.unacknowledgedCount(), 5u);

    f.acknowledgedBlocks.emplace_back();
    f.wire.acknowledge(0); // removes nothing, still posts one (empty) block
    EXPECT_EQ(f.posted, 1);
    EXPECT_EQ(f.acknowledgedBlocks.back(), std::vector<std::uint64_t> {});

    f.acknowledgedBlocks.emplace_back();
    f.wire.acknowledge(3);
    EXPECT_EQ(f.acknowledgedBlocks.back(), (std::vector<std::uint64_t> { 1, 2, 3 }));
    EXPECT_EQ(f.wire.unacknowledgedCount(), 2u);
    EXPECT_EQ(f.wire.unacknowledgedBytes(), 20);
    f.acknowledgedBlocks.emplace_back();
    f.wire.acknowledge(2); // already done
    EXPECT_EQ(f.acknowledgedBlocks.back(), std::vector<std::uint64_t> {});
}

TEST(LinkWireState, AcknowledgementCallbacksRunOffTheCallerInOrder)
{
    auto transport = std::make_shared<RecordingTransport>();
    std::mutex lock;
    std::vector<std::uint64_t> seen;
    std::vector<std::thread::id> threads;
    {
        test::ManualClock clock { 5 };
        LinkWireState wire(clock);
        wire.setRoute(transport);
        wire.setAcknowledged([&](const LinkMessage& m) {
            std::lock_guard guard(lock);
            seen.push_back(m.seq);
            threads.push_back(std::this_thread::get_id());
        });
        for (int i = 0; i < 6; ++i)
            wire.send(MessageType::lessonReceived, {});
        wire.acknowledge(2);
        wire.acknowledge(3);
        wire.acknowledge(6);
    } // destroying the wire waits for its queue
    EXPECT_EQ(seen, seqs(1, 6));
    for (const auto& id : threads)
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST(LinkWireState, StalledSendsAreResentAfterMoreThanThreeSecondsWithoutProgress)
{
    Fixture f;
    for (int i = 0; i < 3; ++i)
        f.wire.send(MessageType::lessonReceived, { static_cast<std::uint8_t>(i) });
    const std::vector<LinkMessage> original = f.transport->sent;
    f.transport->sent.clear();

    struct Tick {
        double at;
        std::size_t resent;
    };
    // Checked every half second as the heartbeat does; the stall counts from the first send.
    const Tick ticks[]
        = { { 100.5, 0 }, { 103.0, 0 }, { 103.5, 3 }, { 106.0, 0 }, { 106.5, 0 }, { 107.0, 3 } };
    for (const auto& tick : ticks) {
        f.at(tick.at);
        f.wire.resendIfStalled();
        ASSERT_EQ(f.transport->sent.size(), tick.resent) << "at " << tick.at;
        if (tick.resent) {
            EXPECT_EQ(f.transport->sent, original) << "resent unchanged, in order";
        }
        f.transport->sent.clear();
    }
    // An acknowledgement is progress: the next stall is counted from it.
    f.at(108);
    f.wire.acknowledge(1);
    f.at(111);
    f.wire.resendIfStalled();
    EXPECT_TRUE(f.transport->sent.empty());
    f.at(111.5);
    f.wire.resendIfStalled();
    EXPECT_EQ(f.transport->sent.size(), 2u);

    // Without a route nothing goes out, and the messages are kept.
    f.wire.setRoute(nullptr);
    f.at(200);
    f.transport->sent.clear();
    f.wire.resendIfStalled();
    f.wire.resendUnacked();
    EXPECT_TRUE(f.transport->sent.empty());
    EXPECT_EQ(f.wire.unacknowledgedCount(), 2u);
    // A direct resend on a transport still works while running, and not while stopped.
    f.wire.resendUnacked(*f.transport);
    EXPECT_EQ(f.transport->sent.size(), 2u);
    f.wire.setRunning(false);
    f.wire.resendUnacked(*f.transport);
    EXPECT_EQ(f.transport->sent.size(), 2u);
}

TEST(LinkWireState, ANewPeerInstanceRenumbersAndForgetsWhatWasNotYetDelivered)
{
    Fixture f;
    for (int i = 0; i < 43; ++i)
        f.wire.send(MessageType::lessonReceived, { static_cast<std::uint8_t>(i) });
    f.wire.acknowledge(40);
    f.at(150);
    f.wire.renumberUnacked();
    f.transport->sent.clear();
    f.wire.resendUnacked();
    ASSERT_EQ(f.transport->sent.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(f.transport->sent[i].seq, i + 1);
        EXPECT_EQ(f.transport->sent[i].payload, Bytes { static_cast<std::uint8_t>(40 + i) });
        EXPECT_EQ(f.transport->sent[i].tSender, 150.0);
    }
    f.wire.send(MessageType::lessonReceived, {});
    EXPECT_EQ(f.transport->sent.back().seq, 4u);

    // Receiving side: chunk 1 is in the stream (untaken), chunk 3 waits behind a gap.
    f.receive(MessageType::lessonChunk, 1, 1.0);
    f.receive(MessageType::lessonChunk, 3, 3.0);
    f.wire.resetReceiving();
    EXPECT_EQ(f.wire.acknowledgementPoint(), 0u);
    f.transport->sent.clear();
    // The new instance starts again at 1 (another tSender). Taking the old chunk 1 removes only
    // its own entry; the new chunk 1 holds the acknowledgement until it is taken.
    f.receive(MessageType::lessonChunk, 1, 9.0);
    f.take();
    f.take();
    EXPECT_EQ(f.transport->takeAcks(), (std::vector<std::uint64_t> { 0, 0, 1 }));
    EXPECT_EQ(f.yielded.size(), 2u);
}

TEST(LinkWireState, AReturningPeerInstanceGoesOnWhereItsNumberingsStood)
{
    Fixture f;
    for (int i = 0; i < 5; ++i)
        f.wire.send(MessageType::lessonReceived, { static_cast<std::uint8_t>(i) });
    f.wire.acknowledge(3);
    for (std::uint64_t s = 1; s <= 4; ++s)
        f.receive(MessageType::lessonTitle, s);
    EXPECT_EQ(f.wire.position().received, 4u);
    EXPECT_EQ(f.wire.position().nextSeq, 6u);

    // Ours go on after the last one it received, its own after the last one we released.
    f.wire.renumberUnacked(8);
    f.wire.resetReceiving(4);
    f.transport->sent.clear();
    f.wire.resendUnacked();
    ASSERT_EQ(f.transport->sent.size(), 2u);
    EXPECT_EQ(f.transport->sent[0].seq, 8u);
    EXPECT_EQ(f.transport->sent[1].payload, Bytes { 4 });
    f.yielded.clear();
    f.receive(MessageType::lessonTitle, 4); // its resend of what we had already released
    f.receive(MessageType::lessonTitle, 5);
    EXPECT_EQ(f.yieldedSeqs(), (std::vector<std::uint64_t> { 5 }));
    EXPECT_EQ(f.wire.acknowledgementPoint(), 5u);
}

TEST(LinkWireState, AReorderBufferOverflowIsReported)
{
    Fixture f;
    for (std::uint64_t s = 2; s <= 513; ++s)
        ASSERT_TRUE(f.receive(MessageType::strokePoint, s));
    EXPECT_FALSE(f.receive(MessageType::strokePoint, 514));
    EXPECT_TRUE(f.yielded.empty());
}

} // namespace
} // namespace glyphory
