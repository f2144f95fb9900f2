#pragma once
// The host's screening of inbound connections: who waits, who is the candidate, which connection
// is live and whether the session has admitted its peer, and the bounds on what a peer not yet
// admitted may hand up. Decisions are pure functions over plain facts; HostScreening keeps the
// state they move and answers each event with the actions the transport's worker carries out on
// its sockets. No sockets here, so every rule can be checked without a network.
//
// A connection moves waiting → candidate (a live connection holds the link) or waiting → live,
// and candidate → live when the session admits it or the live connection drops; every other
// verdict closes it (silently when it never said hello, else with a pairingRejected frame).
// The client role uses only the live connection's admission.
//
// Threads: the free functions are pure; a HostScreening belongs to the transport's thread.

#include "core/support/Uuid.h"
#include "core/wire/HandshakePayloads.h"
#include "core/wire/LinkMessage.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphory::wifi {

// A candidate's messages other than hellos wait for its admission; past these bounds the
// candidate is closed rather than buffering without limit. The same bounds hold what a live
// connection not yet admitted may have handed up: past them it is not read until admitted.
inline constexpr std::size_t maxHeldMessages = 1024;
inline constexpr std::size_t maxHeldBytes = 4u << 20;

// The hello's body, or none when it is not a readable HelloPayload.
std::optional<HelloPayload> decodeHello(const LinkMessage& message);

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

// What the session hears of the candidate (host role). Each event takes its number from the
// count that `incoming` and `stateUpdates` share, so a reader of all three can take them in
// the order they were pushed.
struct CandidateEvent {
    enum class Kind {
        message, // a message it sent, as it came (hellos included)
        promoted, // it replaced the live connection; later messages of it arrive on `incoming`
        gone, // it was closed (refused, out of time, pushed out, or it hung up)
    };
    Kind kind = Kind::message;
    std::uint64_t connection = 0; // which candidate
    LinkMessage message; // Kind::message
    bool afterDrop = false; // Kind::promoted: the live connection was lost, nobody admitted it
};

// What the worker does for a screening decision, in the order given.
struct ScreeningAction {
    enum class Kind {
        close, // close `id` without a word
        refuse, // answer `id` with pairingRejected (the refusal for `hello`, "{}" without) and close it
        deliver, // hand `message` up as the live connection's
        candidate, // tell the session `event` of candidate `id`
        holding, // `id` became the candidate
        goLive, // `id` becomes the live connection, replacing any before it
        resume, // the live connection `id` may be read again
    };
    Kind kind = Kind::close;
    std::uint64_t id = 0;
    LinkMessage message;
    std::optional<HelloPayload> hello;
    CandidateEvent event;
};
using ScreeningActions = std::vector<ScreeningAction>;

struct ScreeningLimits {
    std::size_t waiting = 4;
    std::size_t waitingPerAddress = 2;
    double deadline = 10; // seconds a connection has to prove itself
    std::size_t heldMessages = maxHeldMessages;
    std::size_t heldBytes = maxHeldBytes;
};

class HostScreening {
public:
    using Limits = ScreeningLimits;
    explicit HostScreening(Limits limits = {})
        : m_limits(limits)
    { }

    // A connection from `address` came in and waits for its first hello; it may push out an
    // older one.
    ScreeningActions arrived(std::uint64_t id, const std::string& address, double now);
    // Frames decoded on connection `id`, whichever place it holds. `acceptance` is the
    // session's test of a hello (none accepts every hello).
    ScreeningActions frames(
        std::uint64_t id, std::vector<LinkMessage> messages, const HelloAcceptance& acceptance, double now);
    // Connection `id` closed (or was closed by the worker); it leaves whatever place it held.
    ScreeningActions forget(std::uint64_t id);
    // The session admitted the peer whose hello carried `peerID` (`connected`: the transport
    // says so).
    ScreeningActions admit(const Uuid& peerID, bool connected, const HelloAcceptance& acceptance);
    // The session admitted candidate `id` (`afterDrop` false), or the live connection is gone
    // and a candidate takes over: the candidate becomes live.
    ScreeningActions promoteCandidate(std::optional<std::uint64_t> id, bool afterDrop, double now);
    // Whether the live connection ran out of time unadmitted; then the waiting ones and the
    // candidate that did (asked after the live one is dealt with).
    bool liveExpired(double now) const;
    ScreeningActions expireWaiting(double now);

    // The live connection, when it is opened outside screening (the client's dial); `peer` is
    // the hello it heard, when it hears one.
    void liveOpened(std::uint64_t id, double now);
    void liveHello(const Uuid& peer);
    // Whether `type` may go out on the live connection now; a hello or a refusal ends the wait
    // for the session's keys.
    bool letsOut(MessageType type);
    void keysSettled() { m_awaitingKeys = false; }

    std::optional<std::uint64_t> liveId() const { return m_live ? std::optional(m_live->id) : std::nullopt; }
    std::optional<std::uint64_t> candidateId() const
    {
        return m_candidate ? std::optional(m_candidate->id) : std::nullopt;
    }
    bool liveAdmitted() const { return m_live && m_live->admitted; }
    // A candidate took the live connection's place: until the session has its keys in place
    // (it admits the peer, or answers it with a hello), nothing but hellos and refusals goes
    // out, so no frame sealed for the connection before reaches it.
    bool awaitingKeys() const { return m_awaitingKeys; }
    // The live connection is not read until the session admits it (see maxHeldMessages).
    bool holdsBack(std::uint64_t id) const { return m_live && m_live->id == id && m_live->paused; }
    const std::vector<WaitingConnection>& waiting() const { return m_waiting; }

private:
    struct Candidate : WaitingConnection {
        Uuid helloPeer;
        std::optional<LinkMessage> lastHello;
        bool offered = false; // the session hears it (its messages go up as candidate events)
        std::vector<LinkMessage> held;
        std::size_t heldBytes = 0;
        std::size_t forwarded = 0, forwardedBytes = 0;
    };
    struct Live {
        std::uint64_t id = 0;
        double openedAt = 0;
        Uuid peer = Uuid::random();
        bool admitted = false;
        std::size_t unadmitted = 0, unadmittedBytes = 0; // handed up before admission
        std::deque<LinkMessage> backlog; // decoded, not yet handed up (paused)
        bool paused = false;
    };

    ScreeningActions firstFrames(
        std::uint64_t id, std::vector<LinkMessage> messages, const HelloAcceptance& acceptance, double now);
    ScreeningActions candidateFrames(std::vector<LinkMessage> messages, const HelloAcceptance& acceptance);
    ScreeningActions deliverLive(const HelloAcceptance& acceptance);
    bool hold(LinkMessage message, ScreeningActions& out);
    bool forward(LinkMessage message, ScreeningActions& out);
    void offerCandidate(ScreeningActions& out);
    void dropCandidate(
        ScreeningActions& out, ScreeningAction::Kind how, std::optional<HelloPayload> hello = {});
    void becomeLive(std::uint64_t id, const Uuid& peer, double now, ScreeningActions& out);

    Limits m_limits;
    std::vector<WaitingConnection> m_waiting; // oldest first
    std::optional<Candidate> m_candidate;
    std::optional<Live> m_live;
    bool m_awaitingKeys = false;
};

} // namespace glyphory::wifi
