/*
 * Exercises numbered delivery from both ends, then the watchdog that times stalled writes.
 * ReliableSender numbers messages from 1 and keeps them in unacked until an acknowledgement covers
 * them. ReliableReceiver releases a message once all lower numbers have arrived and parks later
 * ones in pending, within limits on count and bytes. Its highestContiguous is the value handed
 * back to acknowledge, which closes the loop in the simulated channel test. Unsequenced kinds
 * carry number 0 and stay outside this bookkeeping.
 */
#include "core/wire/ReliableDelivery.h"
#include "core/wire/SendWatchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace glyphory {
namespace {

std::vector<std::uint64_t> seqs(const std::vector<LinkMessage>& messages)
{
    std::vector<std::uint64_t> out;
    out.reserve(messages.size());
    for (const auto& m : messages)
        out.push_back(m.seq);
    return out;
}

// The sender's queue holds pointer-like entries, hence the arrow here and a separate overload.
std::vector<std::uint64_t> seqs(const std::deque<SentMessage>& messages)
{
    std::vector<std::uint64_t> out;
    out.reserve(messages.size());
    for (const auto& m : messages)
        out.push_back(m->seq);
    return out;
}

// Only the number and the payload size matter to the receiver tests; the fill byte is arbitrary.
LinkMessage numbered(std::uint64_t seq, std::size_t payloadBytes = 0)
{
    return LinkMessage { seq, MessageType::strokePoint, 0, Bytes(payloadBytes, 0x11) };
}

using Seqs = std::vector<std::uint64_t>;

TEST(ReliableSender, NumbersSequencedKindsAndDropsAcknowledgedOnes)
{
    ReliableSender sender;
    EXPECT_EQ(sender.stamp(MessageType::strokeBegin, 1.0, Bytes(10))->seq, 1u);
    EXPECT_EQ(sender.stamp(MessageType::strokeBegin, 2.0, Bytes(20))->seq, 2u);
    // An unsequenced kind takes no number and is not kept for resending: the next strokeBegin
    // still gets 3, and these 99 bytes are absent from the total of 10 + 20 + 30 = 60.
    const LinkMessage hello = *sender.stamp(MessageType::hello, 2.5, Bytes(99));
    EXPECT_EQ(hello.seq, 0u);
    EXPECT_EQ(hello.payload.size(), 99u);
    EXPECT_EQ(sender.stamp(MessageType::lessonResumeQuery, 2.6, {})->seq, 0u);
    EXPECT_EQ(sender.stamp(MessageType::strokeBegin, 3.0, Bytes(30))->seq, 3u);
    EXPECT_EQ(seqs(sender.unacked), (Seqs { 1, 2, 3 }));
    EXPECT_EQ(sender.unackedPayloadBytes, 60);
    EXPECT_EQ(sender.nextSeq, 4u);

    sender.acknowledge(0);
    EXPECT_EQ(sender.unacked.size(), 3u);
    // Acknowledgements are cumulative: 2 drops both 1 and 2, leaving 30 bytes. A number not below
    // nextSeq, or one already covered, changes nothing.
    sender.acknowledge(2);
    EXPECT_EQ(seqs(sender.unacked), (Seqs { 3 }));
    EXPECT_EQ(sender.unackedPayloadBytes, 30);
    sender.acknowledge(4); // not given out yet
    EXPECT_EQ(sender.unacked.size(), 1u);
    sender.acknowledge(1); // old news
    EXPECT_EQ(sender.unacked.size(), 1u);
    sender.acknowledge(3);
    EXPECT_TRUE(sender.unacked.empty());
    EXPECT_EQ(sender.unackedPayloadBytes, 0);
}

TEST(ReliableReceiver, ReleasesInOrderAndCountsDuplicates)
{
    struct Step {
        std::uint64_t seq;
        Seqs released;
        std::int64_t duplicates;
    };
    // The duplicates column is a running total. 3 waits until 2 arrives, then both are released.
    // The second 5 counts although the first is only parked, and 0 counts because it lies below
    // the highest released number. 4 closes the last gap and releases 4 to 7 in one call.
    const std::vector<Step> steps = {
        { 1, { 1 }, 0 },
        { 3, {}, 0 },
        { 2, { 2, 3 }, 0 },
        { 1, {}, 1 },
        { 5, {}, 1 },
        { 5, {}, 2 },
        { 0, {}, 3 },
        { 7, {}, 3 },
        { 6, {}, 3 },
        { 4, { 4, 5, 6, 7 }, 3 },
        { 4, {}, 4 },
    };
    ReliableReceiver receiver;
    for (const auto& step : steps) {
        EXPECT_EQ(seqs(receiver.accept(numbered(step.seq, 5))), step.released) << "seq " << step.seq;
        EXPECT_EQ(receiver.duplicateCount, step.duplicates) << "seq " << step.seq;
        EXPECT_EQ(receiver.pendingPayloadBytes, static_cast<std::int64_t>(receiver.pending.size() * 5));
        // The number right after highestContiguous would have been released at once, so what stays
        // pending lies beyond a gap.
        for (const auto& [seq, message] : receiver.pending)
            EXPECT_GT(seq, receiver.highestContiguous + 1);
    }
    EXPECT_EQ(receiver.highestContiguous, 7u);
}

TEST(ReliableReceiver, ControlKindsChangeNothing)
{
    ReliableReceiver receiver;
    receiver.accept(numbered(3, 4));
    // An ordinary accept clears this flag, so setting it shows that control kinds return before
    // that step. The parked 3 and the numbers 0 and 1 would likewise reveal any change to pending,
    // the duplicate count or the release point.
    receiver.didOverflow = true;
    const ReliableReceiver before = receiver;
    for (const MessageType type : allMessageTypes) {
        if (!isControl(type))
            continue;
        EXPECT_TRUE(receiver.accept(LinkMessage { 0, type, 1, {} }).empty());
        EXPECT_TRUE(receiver.accept(LinkMessage { 1, type, 1, {} }).empty());
    }
    EXPECT_EQ(receiver, before);

    // Unknown kinds still take part, so their numbers are accounted for.
    EXPECT_EQ(seqs(receiver.accept(LinkMessage { 1, MessageType::unknown, 0, Bytes { 1 }, 58 })), Seqs { 1 });
}

TEST(ReliableReceiver, OverflowByCountStartsOverButTheGapFillerIsNeverRefused)
{
    ReliableReceiver full;
    // Parks 2 to 513, which is exactly 512 messages, while 1 is still awaited. Reaching the limit
    // is allowed.
    for (std::uint64_t seq = 2; seq < 2 + ReliableReceiver::maxPendingMessages; ++seq)
        ASSERT_TRUE(full.accept(numbered(seq, 1)).empty());
    ASSERT_EQ(full.pending.size(), 512u);
    ASSERT_FALSE(full.didOverflow);

    // A copy lets both outcomes start from the same full state. Here 1 closes the gap and is
    // released with the 512 parked messages, 513 in all.
    ReliableReceiver filler = full;
    const auto run = filler.accept(numbered(1, 1));
    EXPECT_EQ(run.size(), 513u);
    EXPECT_EQ(filler.highestContiguous, 513u);
    EXPECT_TRUE(filler.pending.empty());
    EXPECT_EQ(filler.pendingPayloadBytes, 0);

    // 600 would be the 513th parked message. The receiver drops everything parked, this message
    // included, and goes back to expecting 1.
    EXPECT_TRUE(full.accept(numbered(600, 1)).empty());
    EXPECT_TRUE(full.didOverflow);
    EXPECT_EQ(full.highestContiguous, 0u);
    EXPECT_TRUE(full.pending.empty());
    EXPECT_EQ(full.pendingPayloadBytes, 0);
    // The next accept clears the flag; delivery starts over from 1.
    EXPECT_EQ(seqs(full.accept(numbered(1))), Seqs { 1 });
    EXPECT_FALSE(full.didOverflow);
}

TEST(ReliableReceiver, OverflowByBytesAtTheLimit)
{
    constexpr std::size_t half = ReliableReceiver::maxPendingBytes / 2;
    for (const std::size_t extra : { 0, 1 }) {
        ReliableReceiver receiver;
        // The sizes add up to half + (half - 1) + 1, exactly the limit, when extra is 0, and to
        // one byte more when it is 1. Only the second case overflows and empties pending.
        receiver.accept(numbered(2, half));
        receiver.accept(numbered(3, half - 1));
        receiver.accept(numbered(4, 1 + extra));
        EXPECT_EQ(receiver.didOverflow, extra == 1) << extra;
        EXPECT_EQ(receiver.pending.size(), extra == 1 ? 0u : 3u);
    }
    // A message that fills the gap is taken whatever its size.
    ReliableReceiver receiver;
    receiver.accept(numbered(2, half));
    // With half the limit already parked, this brings the total to one and a half times the limit,
    // yet both messages are released because the gap filler is not parked.
    EXPECT_EQ(receiver.accept(numbered(1, ReliableReceiver::maxPendingBytes)).size(), 2u);
    EXPECT_FALSE(receiver.didOverflow);
}

TEST(ReliableReceiver, ResetKeepsTheDuplicateCount)
{
    ReliableReceiver receiver;
    receiver.accept(numbered(1));
    receiver.accept(numbered(1));
    receiver.accept(numbered(5, 3));
    // Reset drops the parked 5 and the release point. Comparing with a fresh receiver that has one
    // duplicate covers the remaining state as well.
    receiver.reset();
    ReliableReceiver expected;
    expected.duplicateCount = 1;
    EXPECT_EQ(receiver, expected);
}

// A sender and a receiver joined by a channel that loses, duplicates and reorders frames; the
// receiver acknowledges what it has, and the sender resends what is unacknowledged whenever
// the channel runs dry (its stall recovery).
TEST(ReliableDelivery, EveryMessageArrivesOnceAndInOrderOverABadChannel)
{
    for (const unsigned seed : { 1u, 2u, 3u, 4u, 5u }) {
        // The output of mt19937 for a given seed is fixed by the standard, and plain remainders
        // avoid the library-dependent distributions, so a failing seed can be replayed.
        std::mt19937 random(seed);
        ReliableSender sender;
        ReliableReceiver receiver;
        std::vector<LinkMessage> inFlight;
        std::vector<LinkMessage> delivered;
        std::vector<std::uint64_t> acksSent;
        constexpr std::uint64_t total = 400;
        std::uint64_t stamped = 0;

        // The loop runs until all messages are delivered and acknowledged. The round limit turns a
        // stuck exchange into a failed assertion below instead of a hang.
        for (int round = 0; round < 10'000 && (delivered.size() < total || !sender.unacked.empty());
             ++round) {
            if (stamped < total && random() % 3 != 0) {
                // The payload is the index cut to a byte, so index 256 carries 0 again; the check
                // at the end applies the same cut.
                const auto payload = Bytes { static_cast<std::uint8_t>(stamped) };
                inFlight.push_back(*sender.stamp(MessageType::strokePoint, double(stamped), payload));
                ++stamped;
                if (random() % 7 == 0)
                    inFlight.push_back(*sender.stamp(MessageType::heartbeat, 0, {}));
            }
            // If nothing is unacknowledged either, the round passes idle and a later one stamps a
            // new message.
            if (inFlight.empty()) {
                for (const auto& m : sender.unacked)
                    inFlight.push_back(*m);
                continue;
            }
            const std::size_t pick = random() % std::min<std::size_t>(inFlight.size(), 6); // reorder
            // Copied because the erase below may remove the element.
            const LinkMessage message = inFlight[pick];
            const unsigned fate = random() % 10;
            if (fate >= 2) // 20 % lost
                inFlight.erase(inFlight.begin() + static_cast<std::ptrdiff_t>(pick));
            if (fate == 0)
                continue; // lost this time (a copy stays when fate is 0 or 1: duplication)
            if (isUnsequenced(message.type))
                continue; // goes around the receiver
            for (auto& released : receiver.accept(message))
                delivered.push_back(std::move(released));
            // An overflow would restart the receiver at 1 and spoil the once-only count, so the
            // run stops here.
            ASSERT_FALSE(receiver.didOverflow);
            // Skipping about half of the acknowledgements does no harm, since a later one covers
            // the earlier numbers. Resent messages reach this point as duplicates too, which gives
            // the last acknowledgement another chance.
            if (random() % 2) {
                acksSent.push_back(receiver.highestContiguous);
                sender.acknowledge(receiver.highestContiguous);
            }
        }
        ASSERT_EQ(delivered.size(), total) << "seed " << seed;
        for (std::uint64_t i = 0; i < total; ++i) {
            EXPECT_EQ(delivered[i].seq, i + 1);
            EXPECT_EQ(delivered[i].payload, Bytes { static_cast<std::uint8_t>(i) });
        }
        EXPECT_TRUE(std::is_sorted(acksSent.begin(), acksSent.end()));
        EXPECT_TRUE(sender.unacked.empty());
        EXPECT_EQ(sender.unackedPayloadBytes, 0);
        // Confirms that the run really produced repeats; without them the once-only result would
        // prove little.
        EXPECT_GT(receiver.duplicateCount, 0);
    }
}

TEST(LinkSendWatchdog, MeasuresTimeSinceWritesLastMadeProgress)
{
    LinkSendWatchdog watchdog;
    EXPECT_FALSE(watchdog.stalledSeconds(50));
    watchdog.recordWritten(60); // nothing pending: ignored
    EXPECT_EQ(watchdog, LinkSendWatchdog {});

    watchdog.recordQueued(100);
    watchdog.recordQueued(101);
    watchdog.recordQueued(102);
    // With no write completed yet, the time runs from the first queued entry: 103 - 100, not from
    // 102.
    EXPECT_EQ(watchdog.stalledSeconds(103), 3.0);
    watchdog.recordWritten(104);
    // One completion at 104 moves the start forward while two writes remain pending: 115 - 104 =
    // 11, which reaches the wedged threshold.
    EXPECT_EQ(watchdog.stalledSeconds(115), 11.0);
    EXPECT_GE(*watchdog.stalledSeconds(115), LinkSendWatchdog::wedgedAfterSeconds);

    watchdog.recordWritten(116);
    watchdog.recordWritten(117);
    // Three writes were queued and three have completed, so nothing is pending and there is no
    // stall to measure, though lastWrite is kept.
    EXPECT_FALSE(watchdog.stalledSeconds(118));
    EXPECT_EQ(watchdog.lastWrite, 117.0);
    EXPECT_FALSE(watchdog.pendingSince);

    // A new write after a quiet spell is measured from when it was queued, not from the
    // older completion.
    watchdog.recordQueued(120);
    // 121 - 120 = 1; counting from the completion at 117 would give 4.
    EXPECT_EQ(watchdog.stalledSeconds(121), 1.0);
}

} // namespace
} // namespace glyphory
