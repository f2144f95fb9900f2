/*
 * Keeps the state for numbered delivery at both ends of a link. The sender's stamp numbers and
 * stores a message until acknowledge removes it; the receiver's accept returns whatever has become
 * deliverable in order and parks the rest in pending. Both ends adjust their byte totals in step
 * with their containers, and the receiver's limit check relies on that total.
 */
#include "core/wire/ReliableDelivery.h"

#include <utility>

namespace glyphory {

SentMessage ReliableSender::stamp(MessageType type, double tSender, Bytes payload)
{
    // Returns before nextSeq moves, so an unsequenced message leaves no gap for the receiver to
    // wait on.
    if (isUnsequenced(type))
        return std::make_shared<const LinkMessage>(LinkMessage { 0, type, tSender, std::move(payload) });
    auto message
        = std::make_shared<const LinkMessage>(LinkMessage { nextSeq, type, tSender, std::move(payload) });
    ++nextSeq;
    // The size is read from the message because payload has already been moved from.
    unackedPayloadBytes += static_cast<std::int64_t>(message->payload.size());
    unacked.push_back(message);
    return message;
}

void ReliableSender::acknowledge(std::uint64_t ack)
{
    if (ack >= nextSeq)
        return;
    // unacked is in increasing seq, so the acknowledged ones are a prefix.
    while (!unacked.empty() && unacked.front()->seq <= ack) {
        unackedPayloadBytes -= static_cast<std::int64_t>(unacked.front()->payload.size());
        unacked.pop_front();
    }
}

std::vector<LinkMessage> ReliableReceiver::accept(LinkMessage message)
{
    std::vector<LinkMessage> released;
    if (isControl(message.type))
        return released;
    didOverflow = false;

    const std::uint64_t seq = message.seq;
    if (seq <= highestContiguous || pending.count(seq)) {
        ++duplicateCount;
        return released;
    }
    const auto size = static_cast<std::int64_t>(message.payload.size());
    // The next message in order skips both limits, since it is released without being stored.
    // Subtracting from the maximum avoids a sum that could overflow.
    if (seq != highestContiguous + 1
        && (pending.size() >= maxPendingMessages || size > maxPendingBytes - pendingPayloadBytes)) {
        // The message that did not fit is discarded along with the buffer, and number 1 is
        // expected next.
        pending.clear();
        highestContiguous = 0;
        pendingPayloadBytes = 0;
        didOverflow = true;
        return released;
    }

    if (seq != highestContiguous + 1) {
        pendingPayloadBytes += size;
        pending.emplace(seq, std::move(message));
        return released;
    }
    // The gap is filled: release this one and the run that follows it.
    released.push_back(std::move(message));
    highestContiguous = seq;
    // With highestContiguous at 4 and 6, 7 and 9 pending, message 5 releases 5, 6 and 7; 9 stays
    // behind the gap at 8.
    for (auto it = pending.begin(); it != pending.end() && it->first == highestContiguous + 1;
         it = pending.erase(it)) {
        // Must come before the move below, which empties the payload.
        pendingPayloadBytes -= static_cast<std::int64_t>(it->second.payload.size());
        highestContiguous = it->first;
        released.push_back(std::move(it->second));
    }
    return released;
}

void ReliableReceiver::reset()
{
    highestContiguous = 0;
    pendingPayloadBytes = 0;
    pending.clear();
    didOverflow = false;
}

} // namespace glyphory
