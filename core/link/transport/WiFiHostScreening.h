#pragma once
// The host's screening of inbound connections, as decisions over plain facts: which waiting
// connection makes way for a newcomer, what a connection's first hello earns it, what a later
// hello earns a candidate or the live connection, what the session's admission or refusal
// moves, and who runs out of time. No sockets here: the transport's worker keeps the
// connections and carries the verdicts out, so every rule can be checked without a network.
//
// A connection moves waiting → candidate (a live connection holds the link) or waiting → live,
// and candidate → live when the session admits it or the live connection drops; every other
// verdict closes it (silently when it never said hello, else with a pairingRejected frame).
//
// Threads: pure functions over their arguments; any thread may call.

#include "core/support/Uuid.h"
#include "core/wire/HandshakePayloads.h"
#include "core/wire/LinkMessage.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphory::wifi {

struct WaitingConnection {
    std::uint64_t id = 0;
    std::string address;
    double openedAt = 0;
};

// The waiting connection that is closed to make room for a newcomer from `address` (`waiting`
// oldest first): the oldest of that address once it has `perAddress` waiting, else the oldest
// of all once `total` wait; none while there is room.
std::optional<std::uint64_t> makeWay(std::span<const WaitingConnection> waiting, const std::string& address,
    std::size_t total, std::size_t perAddress);

using HelloAcceptance = std::function<bool(const HelloPayload&)>;

enum class FirstHelloVerdict {
    close, // not a readable version-1 hello: closed without a word
    refuse, // the session's test refused it: pairingRejected, then closed
    holdAsCandidate, // a live connection keeps the link until the session admits this one
    goLive, // nothing holds the link: it becomes the live connection at once
};
// The verdict on a waiting connection whose first frame is `first`. `hello` is its decoded body
// (none when the frame is no readable hello); an absent `acceptance` accepts every hello.
FirstHelloVerdict screenFirstHello(const LinkMessage& first, const std::optional<HelloPayload>& hello,
    const HelloAcceptance& acceptance, bool liveConnectionExists);

// Whether a later hello (a candidate's, or one on the live connection) keeps its connection;
// one that is unreadable or that the session's test refuses is answered with pairingRejected.
bool acceptsLaterHello(const std::optional<HelloPayload>& hello, const HelloAcceptance& acceptance);

// What the session's admission of the peer whose hello carried `peerID` moves (a candidate is
// admitted by name, never by this).
enum class AdmissionVerdict {
    none, // no connection of this peer is waiting for it
    admitLive, // the live connection may carry sequenced messages
};
struct AdmissionFacts {
    bool liveConnected = false; // a live connection exists and the transport is connected
    Uuid livePeer; // the peer of the last hello seen on the live connection
};
AdmissionVerdict admission(const Uuid& peerID, const AdmissionFacts& facts);

// Connections whose time to prove themselves (`deadline` seconds) has run out at `now`.
struct ExpiryFacts {
    std::optional<double> liveConnectedAt; // none without a live connection
    bool liveAdmitted = false;
    std::vector<WaitingConnection> waiting;
    std::optional<WaitingConnection> candidate;
};
struct Expired {
    bool live = false; // the live connection, never admitted, makes way
    std::vector<std::uint64_t> connections; // waiting ones, then the candidate
    bool operator==(const Expired&) const = default;
};
Expired expired(const ExpiryFacts& facts, double now, double deadline);

} // namespace glyphory::wifi
