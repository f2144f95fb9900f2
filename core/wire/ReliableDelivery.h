#pragma once
// Numbered, acknowledged, in-order delivery over the link.
//
// `ReliableSender` numbers outgoing messages and keeps those the peer has not acknowledged;
// `ReliableReceiver` takes incoming messages in any order, drops duplicates and releases the
// contiguous run, holding later ones in a bounded reorder buffer. Both are plain values with
// no clock and no lock: the link connection owns one of each per link and calls them under its
// wire lock, one caller at a time.

#include "core/wire/LinkMessage.h"

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace glyphory {

struct ReliableSender {
    // The number the next sequenced message receives; numbers start at 1, 0 is never one.
    std::uint64_t nextSeq = 1;
    // Sequenced messages sent and not yet acknowledged, in increasing seq (resent in order).
    std::deque<SentMessage> unacked;
    // Sum of the payload sizes in `unacked`, kept up to date on every change.
    std::int64_t unackedPayloadBytes = 0;

    // Numbers and records a message. An unsequenced kind gets seq 0 and is not kept.
    SentMessage stamp(MessageType type, double tSender, Bytes payload);
    // Drops every kept message numbered up to `ack`. An `ack` not yet given out (>= nextSeq)
    // is ignored, and 0 removes nothing.
    void acknowledge(std::uint64_t ack);
};

struct ReliableReceiver {
    static constexpr std::size_t maxPendingMessages = 512;
    static constexpr std::int64_t maxPendingBytes = 67'108'864;

    // Every message numbered 1 to this has been released; the basis of our acknowledgements.
    std::uint64_t highestContiguous = 0;
    // Messages dropped as already seen, since creation (reset keeps it).
    std::int64_t duplicateCount = 0;
    std::int64_t pendingPayloadBytes = 0;
    // The last accept found the reorder buffer full and started over from 0; the owner treats
    // that as a failed receive and recovers the link.
    bool didOverflow = false;
    // Messages received ahead of a gap, by seq; all above highestContiguous + 1, at most
    // maxPendingMessages of them with at most maxPendingBytes of payload.
    std::map<std::uint64_t, LinkMessage> pending;

    // The messages this one releases, in increasing seq. Control kinds are ignored (empty
    // result, nothing changes); the unsequenced kinds carrying seq 0 are meant to go around
    // this and would count as duplicates.
    std::vector<LinkMessage> accept(LinkMessage message);
    // Back to the initial state, except duplicateCount.
    void reset();

    bool operator==(const ReliableReceiver&) const = default;
};

} // namespace glyphory
