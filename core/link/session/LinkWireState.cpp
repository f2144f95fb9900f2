/*
 * Numbers outgoing messages and keeps each one until the peer acknowledges it, and passes incoming
 * messages on in order. A message from the network goes through receive() into the reorder window
 * and on to the sink; when its reader calls messageConsumed(), a bulk message lets the
 * acknowledgement point move past it. In the other direction, acknowledge() takes messages off the
 * unacknowledged list and posts them to the callback, while the resend methods send again whatever
 * is left there. An open batch turns several acknowledgements into one, so beginBatch() and
 * endBatch() must be paired.
 */
#include "core/link/session/LinkWireState.h"

#include "core/wire/HandshakePayloads.h"
#include "core/wire/LinkLog.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <deque>
#include <pthread.h>
#include <thread>
#include <vector>

namespace glyphory {

// The serial queue "studio.link.acknowledgements": one thread running posted blocks in order.
// Destroying it runs what is still queued, then joins.
class LinkWireState::AcknowledgementQueue {
public:
    AcknowledgementQueue()
        : m_thread([this] { run(); })
    {
        ::pthread_setname_np(m_thread.native_handle(), "studio.link.ack");
    }
    ~AcknowledgementQueue()
    {
        {
            std::lock_guard guard(m_lock);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void post(std::function<void()> block)
    {
        {
            std::lock_guard guard(m_lock);
            m_blocks.push_back(std::move(block));
        }
        m_wake.notify_one();
    }

private:
    void run()
    {
        for (;;) {
            std::unique_lock guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || !m_blocks.empty(); });
            // Stopping alone does not end the loop: it returns only once the queue is empty, so
            // blocks posted before destruction still run.
            if (m_blocks.empty())
                return;
            std::function<void()> block = std::move(m_blocks.front());
            m_blocks.pop_front();
            // The block runs without the lock, so a slow one does not hold up post(), and a block
            // may itself post another.
            guard.unlock();
            block();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_blocks; // guarded by m_lock
    bool m_stopping = false; // guarded by m_lock
    std::thread m_thread; // last: starts once the rest exists
};

LinkWireState::LinkWireState(const Clock& clock, Executor acknowledgementExecutor)
    : m_clock(clock)
    , m_acknowledgementExecutor(std::move(acknowledgementExecutor))
{
    if (!m_acknowledgementExecutor) {
        m_acknowledgementQueue = std::make_unique<AcknowledgementQueue>();
        // The raw pointer stays valid because the wire owns the queue on the heap, and the
        // executor, declared after the queue, is destroyed before it.
        m_acknowledgementExecutor = [queue = m_acknowledgementQueue.get()](
                                        std::function<void()> block) { queue->post(std::move(block)); };
    }
    m_lastProgress = m_clock.uptime();
}

// Out of line, where AcknowledgementQueue is complete; its destructor runs the queued callbacks.
LinkWireState::~LinkWireState() = default;

bool LinkWireState::isBulk(MessageType type)
{
    return type == MessageType::lessonChunk || type == MessageType::videoChunk;
}

LinkWireState::BulkKey LinkWireState::keyOf(const LinkMessage& message)
{
    // The seq alone is not enough: after resetReceiving() the same number can arrive again while
    // the reader still holds the earlier message. The bits of tSender tell the two apart by exact
    // comparison.
    return { message.seq, std::bit_cast<std::uint64_t>(message.tSender) };
}

bool LinkWireState::fillsHeadGap(const LinkMessage& message) const
{
    // When every held bulk message waits behind a gap, the reader can take none of them, so
    // refusing the next message in order would stall the transfer for good. Letting it in
    // releases them; the hold then has one in the stream again, so it never passes 33.
    return message.seq == m_receiver.highestContiguous + 1
        && std::none_of(
            m_queuedBulk.begin(), m_queuedBulk.end(), [](const auto& entry) { return entry.second; });
}

void LinkWireState::markProgress()
{
    m_lastProgress = m_clock.uptime();
}

void LinkWireState::setRunning(bool running)
{
    std::lock_guard guard(m_lock);
    m_running = running;
}

bool LinkWireState::running()
{
    std::lock_guard guard(m_lock);
    return m_running;
}

void LinkWireState::setRoute(std::shared_ptr<StrokeTransport> route)
{
    std::lock_guard guard(m_lock);
    m_route = std::move(route);
}

std::shared_ptr<StrokeTransport> LinkWireState::route()
{
    std::lock_guard guard(m_lock);
    return m_route;
}

void LinkWireState::setAcknowledged(std::function<void(const LinkMessage&)> acknowledged)
{
    std::lock_guard guard(m_lock);
    m_acknowledged = std::move(acknowledged);
}

SentMessage LinkWireState::stamp(MessageType type, Bytes payload)
{
    std::lock_guard guard(m_lock);
    // With nothing outstanding, the stall time starts at this message. Otherwise an idle stretch
    // of more than 3 s would make a message just numbered look stalled at once.
    if (m_sender.unacked.empty())
        markProgress();
    return m_sender.stamp(type, m_clock.uptime(), std::move(payload));
}

std::size_t LinkWireState::unacknowledgedCount()
{
    std::lock_guard guard(m_lock);
    if (m_sender.unacked.empty())
        markProgress();
    return m_sender.unacked.size();
}

std::int64_t LinkWireState::unacknowledgedBytes()
{
    std::lock_guard guard(m_lock);
    return m_sender.unackedPayloadBytes;
}

std::uint64_t LinkWireState::acknowledgementPoint()
{
    std::lock_guard guard(m_lock);
    std::uint64_t point = m_receiver.highestContiguous;
    // The map is ordered by seq, so its first entry is the oldest bulk message not yet taken. With
    // 12 contiguous and bulk 9 untaken the point is 8; with only bulk 15 waiting behind a gap it
    // stays 12. Entries are above the contiguous mark when added, so their seq is at least 1 and
    // the subtraction cannot wrap.
    if (!m_blockingBulk.empty())
        point = std::min(point, m_blockingBulk.begin()->first - 1);
    return point;
}

LinkWireState::Counters LinkWireState::takeCounters()
{
    std::lock_guard guard(m_lock);
    Counters counters { m_received, m_recent, m_peakBulk, m_receiver.duplicateCount };
    m_recent = 0;
    return counters;
}

void LinkWireState::send(MessageType type, Bytes payload)
{
    std::lock_guard guard(m_lock);
    if (!m_route)
        throw LinkCancelledError();
    if (m_sender.unacked.empty())
        markProgress();
    m_frames.send(m_sender.stamp(type, m_clock.uptime(), std::move(payload)), *m_route);
}

void LinkWireState::sendAck(StrokeTransport& transport)
{
    if (m_batches > 0) {
        // The transport outlives the batch: its receive loop holds it while the batch is open.
        m_ackOwed = true;
        m_ackOwedOn = &transport;
        return;
    }
    // The same rule as acknowledgementPoint(), worked out here because the caller already holds
    // m_lock, which is not recursive.
    std::uint64_t point = m_receiver.highestContiguous;
    if (!m_blockingBulk.empty())
        point = std::min(point, m_blockingBulk.begin()->first - 1);
    LinkMessage ack;
    ack.type = MessageType::ack;
    ack.tSender = m_clock.uptime();
    ack.payload = AckPayload::encode(point);
    m_frames.send(std::move(ack), transport);
    // Logs the first point above zero, then only steps of 10 or more: after 4 the next one logged
    // is 14 or higher.
    if (point > m_lastLoggedAck && (m_lastLoggedAck == 0 || point - m_lastLoggedAck >= 10)) {
        qCDebug(linkLog, "Link ack sent seq=%llu", static_cast<unsigned long long>(point));
        m_lastLoggedAck = point;
    }
}

bool LinkWireState::receive(LinkMessage message, StrokeTransport& transport, const Sink& sink)
{
    std::lock_guard guard(m_lock);
    // A stopped wire drops the message without acknowledging it. It still returns true, because
    // false would tell the caller to restart the transport.
    if (!m_running)
        return true;
    // Unsequenced messages skip the reorder window and the acknowledgement; they are only counted
    // and handed on.
    if (message.seq == 0 && isUnsequenced(message.type)) {
        ++m_received;
        ++m_recent;
        sink(std::move(message));
        return true;
    }
    // A bulk message at or below the contiguous mark is a repeat. Holding it again would add an
    // entry that no reader clears, and the acknowledgement would stay below it.
    if (isBulk(message.type) && message.seq > m_receiver.highestContiguous) {
        const BulkKey key = keyOf(message);
        if (!m_queuedBulk.contains(key)) {
            // The refused message never enters the window, so it stays above the acknowledgement
            // point and is not lost to the peer's count.
            if (m_queuedBulk.size() >= maxQueuedBulk && !fillsHeadGap(message)) {
                sendAck(transport);
                return true;
            }
            m_queuedBulk.emplace(key, false);
            // Registered before sendAck() below, so that the acknowledgement for this very message
            // already stops short of it.
            m_blockingBulk[message.seq] = key;
            m_peakBulk = std::max(m_peakBulk, m_queuedBulk.size());
        }
    }
    std::vector<LinkMessage> deliverable = m_receiver.accept(std::move(message));
    if (m_receiver.didOverflow)
        return false;
    m_received += static_cast<std::int64_t>(deliverable.size());
    m_recent += static_cast<std::int64_t>(deliverable.size());
    sendAck(transport);
    for (auto& delivered : deliverable) {
        // An unknown type still takes its place in the numbering and is counted and acknowledged,
        // so it cannot block the messages behind it; only the sink does not see it.
        if (delivered.type == MessageType::unknown)
            continue;
        // From here the entry counts as being with the reader: fillsHeadGap() stops letting an
        // extra message in, and resetReceiving() keeps it. The key is read before the message is
        // moved away.
        if (isBulk(delivered.type))
            m_queuedBulk[keyOf(delivered)] = true;
        sink(std::move(delivered));
    }
    return true;
}

void LinkWireState::messageConsumed(const LinkMessage& message)
{
    if (!isBulk(message.type))
        return;
    std::lock_guard guard(m_lock);
    const BulkKey key = keyOf(message);
    m_queuedBulk.erase(key);
    const auto blocking = m_blockingBulk.find(message.seq);
    // After a reset the number may belong to a newer message. If the reader takes an old seq 5
    // while a new seq 5 is waiting, the keys differ and the new one goes on holding the
    // acknowledgement back.
    if (blocking != m_blockingBulk.end() && blocking->second == key)
        m_blockingBulk.erase(blocking);
    if (m_batches > 0)
        m_ackOwed = true;
    else if (m_route)
        sendAck(*m_route);
}

void LinkWireState::beginBatch()
{
    std::lock_guard guard(m_lock);
    ++m_batches;
}

void LinkWireState::endBatch()
{
    std::lock_guard guard(m_lock);
    // An endBatch() without an open batch is ignored, so the count never drops below zero.
    if (m_batches > 0 && --m_batches == 0)
        sendOwedAck();
}

void LinkWireState::sendOwedAcknowledgement()
{
    std::lock_guard guard(m_lock);
    // With the count at zero sendAck() really sends instead of deferring again. The lock is held
    // throughout, so no other thread sees the zero.
    const int open = std::exchange(m_batches, 0);
    sendOwedAck();
    m_batches = open;
}

void LinkWireState::sendOwedAck()
{
    // Cleared even when nothing is sent, so no raw transport pointer is left over once the batch
    // that kept it valid has ended.
    StrokeTransport* on = std::exchange(m_ackOwedOn, nullptr);
    if (!std::exchange(m_ackOwed, false))
        return;
    if (!on)
        on = m_route.get();
    if (on && m_running)
        sendAck(*on);
}

void LinkWireState::acknowledge(std::uint64_t seq)
{
    std::vector<SentMessage> taken;
    std::function<void(const LinkMessage&)> acknowledged;
    {
        std::lock_guard guard(m_lock);
        // With nextSeq at 5 the highest number given out is 4, so 5 and above are ignored.
        if (seq >= m_sender.nextSeq)
            return;
        while (!m_sender.unacked.empty() && m_sender.unacked.front()->seq <= seq) {
            m_sender.unackedPayloadBytes
                -= static_cast<std::int64_t>(m_sender.unacked.front()->payload.size());
            taken.push_back(std::move(m_sender.unacked.front()));
            m_sender.unacked.pop_front();
        }
        // A repeated or older acknowledgement takes nothing off the list and so does not put off a
        // stall resend.
        if (!taken.empty())
            markProgress();
        acknowledged = m_acknowledged;
    }
    // With no one to tell there is nothing to run: the queue's thread is not woken.
    if (!acknowledged)
        return;
    // The block owns its copy of the callback and the messages, so it needs no state of the wire,
    // even when the queue's destructor runs it.
    m_acknowledgementExecutor([acknowledged = std::move(acknowledged), taken = std::move(taken)] {
        for (const auto& message : taken)
            acknowledged(*message);
    });
}

void LinkWireState::resendAll(StrokeTransport& transport)
{
    for (const auto& message : m_sender.unacked)
        m_frames.send(message, transport);
    // Restarts the stall time, so resendIfStalled() waits another full period before it sends the
    // same list again.
    markProgress();
}

void LinkWireState::resendUnacked()
{
    std::lock_guard guard(m_lock);
    if (m_route)
        resendAll(*m_route);
}

void LinkWireState::resendUnacked(StrokeTransport& transport)
{
    std::lock_guard guard(m_lock);
    if (m_running)
        resendAll(transport);
}

void LinkWireState::resendIfStalled()
{
    std::lock_guard guard(m_lock);
    if (m_route && !m_sender.unacked.empty() && m_clock.uptime() - m_lastProgress > stallSeconds)
        resendAll(*m_route);
}

LinkWireState::Position LinkWireState::position()
{
    std::lock_guard guard(m_lock);
    return { m_receiver.highestContiguous, m_sender.nextSeq };
}

void LinkWireState::resetReceiving(std::uint64_t received)
{
    std::lock_guard guard(m_lock);
    m_receiver.reset();
    m_receiver.highestContiguous = received;
    // Messages already with the reader keep their entries and still count towards the 32 until
    // consumed. All the blocks go, because their numbers belong to the old sequence and would hold
    // the new acknowledgements back.
    std::erase_if(m_queuedBulk, [](const auto& entry) { return !entry.second; });
    m_blockingBulk.clear();
    m_lastLoggedAck = 0;
}

void LinkWireState::renumberUnacked(std::uint64_t first)
{
    std::lock_guard guard(m_lock);
    std::deque<SentMessage> old = std::move(m_sender.unacked);
    m_sender.unacked.clear();
    // Number 0 marks unsequenced messages, so numbering starts at 1 at the lowest. Unacknowledged
    // 7, 8 and 9 renumbered from 1 become 1, 2 and 3, and the next message gets 4.
    m_sender.nextSeq = std::max<std::uint64_t>(first, 1);
    m_sender.unackedPayloadBytes = 0;
    // A message may still be on its way out under its old number: the new one gets its own copy.
    for (const auto& message : old)
        m_sender.stamp(message->type, m_clock.uptime(), message->payload);
}

} // namespace glyphory
