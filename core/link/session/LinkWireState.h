#pragma once
// The part of the link session shared between the main thread, the receive loops, the
// heartbeat and the reader of inbound messages: the route, reliable numbering and in-order
// delivery, acknowledgements, resends, the back-pressure of bulk transfers and the counters
// behind the link statistics. Every message it sends goes through its frame security.
//
// Bulk back-pressure: at most 32 bulk messages (lessonChunk, videoChunk) are held between the
// network and the reader; the acknowledgement is held back below the oldest one the reader has
// not taken. When all those held wait behind a gap in the receive window (none has reached the
// reader), the message that fills the gap is still taken: refusing it would stall for good.
//
// Thread safety: every operation may be called from any thread; one lock guards all state and
// is never held across a wait. With it held the wire calls into its frame security (which takes
// its own lock), the transport's send (which only queues), and the inbound sink given to
// receive() (which must not call back into the wire). Acknowledgement callbacks never run under
// the lock: they are posted, one block per applied acknowledgement, in order, to a serial queue
// ("studio.link.acknowledgements") or to the executor given at construction; with no callback
// set nothing is posted.
//
// Timers: the stall rule reads the injected clock; the caller drives resendIfStalled().

#include "core/link/session/LinkFrameSecurity.h"
#include "core/link/transport/StrokeTransport.h"
#include "core/support/Clock.h"
#include "core/support/Error.h"
#include "core/wire/ReliableDelivery.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace glyphory {

// A send that cannot go ahead because the link has no route (or the wait was cancelled).
class LinkCancelledError : public Error {
public:
    LinkCancelledError()
        : Error("The link to the tablet is not connected.")
    { }
};

class LinkWireState {
public:
    // Identifies one bulk message: its seq and the bit pattern of its tSender.
    struct BulkKey {
        std::uint64_t seq = 0;
        std::uint64_t timestamp = 0;
        bool operator==(const BulkKey&) const = default;
    };

    static constexpr std::size_t maxQueuedBulk = 32;
    static constexpr double stallSeconds = 3.0;

    using Executor = std::function<void(std::function<void()>)>;
    using Sink = std::function<void(LinkMessage)>;

    // `clock` must outlive the wire; `acknowledgementExecutor` defaults to the wire's own serial
    // queue.
    explicit LinkWireState(const Clock& clock, Executor acknowledgementExecutor = {});
    ~LinkWireState();
    LinkWireState(const LinkWireState&) = delete;
    LinkWireState& operator=(const LinkWireState&) = delete;

    LinkFrameSecurity& frames() { return m_frames; }

    // --- The manager's short steps ---
    void setRunning(bool running);
    bool running();
    // The transport that carries the session, or none. The wire keeps it alive while it is set.
    void setRoute(std::shared_ptr<StrokeTransport> route);
    std::shared_ptr<StrokeTransport> route();
    // Told each acknowledged message (from the acknowledgement queue, never under the lock).
    void setAcknowledged(std::function<void(const LinkMessage&)> acknowledged);
    // The manager's own send path: marks progress when nothing is outstanding, then numbers the
    // message (tSender = uptime now) without sending it.
    SentMessage stamp(MessageType type, Bytes payload);
    // Unacknowledged reliable messages; finding none marks progress.
    std::size_t unacknowledgedCount();
    std::int64_t unacknowledgedBytes();
    // What this side acknowledges: the highest contiguous seq, held below the oldest bulk
    // message the reader has not taken.
    std::uint64_t acknowledgementPoint();

    struct Counters {
        std::int64_t received = 0; // since creation
        std::int64_t recent = 0; // since the last takeCounters()
        std::size_t peakBulk = 0;
        std::int64_t duplicates = 0;
    };
    // Reads the counters and starts a new `recent` period.
    Counters takeCounters();

    // --- Sending ---
    // Numbers the message and sends it on the route, in one hold of the lock, so messages
    // leave in sequence order. Throws LinkCancelledError without a route (nothing numbered).
    void send(MessageType type, Bytes payload);

    // --- Receiving ---
    // Takes one opened message from `transport`, yields what is now deliverable, in order, to
    // `sink` (under the lock) and acknowledges. Returns false when the reorder buffer
    // overflowed (nothing yielded or acknowledged: the caller restarts the transport).
    bool receive(LinkMessage message, StrokeTransport& transport, const Sink& sink);
    // The reader took `message` from the inbound stream: a bulk message stops holding the
    // acknowledgement back, and a fresh acknowledgement goes out on the route (or, while a batch
    // is open, when it closes).
    void messageConsumed(const LinkMessage& message);

    // A batch: the acknowledgements that receive() and messageConsumed() would send while it is
    // open go out as one, the latest, when the last batch closes (on the transport of the latest
    // receive, else on the route). A burst of messages costs the peer one acknowledgement.
    void beginBatch();
    void endBatch();
    // Sends what the open batches owe now (before the connection it belongs to may change).
    void sendOwedAcknowledgement();
    // Applies the peer's acknowledgement of everything up to `seq`. A number never given out
    // is ignored.
    void acknowledge(std::uint64_t seq);

    // --- Resending (every unacknowledged message, in order, unchanged; then marks progress) ---
    void resendUnacked(); // on the route, if any
    void resendUnacked(StrokeTransport& transport); // on the transport, while running
    void resendIfStalled(); // on the route, after > 3 s without progress

    // --- A new peer instance ---
    // Where the numbering stands with the current peer instance: the highest seq received in
    // order, and the number our next message gets.
    struct Position {
        std::uint64_t received = 0;
        std::uint64_t nextSeq = 1;
    };
    Position position();
    // Forgets the receiving side (the duplicate count stays), and every held bulk message that
    // has not reached the inbound stream; receiving goes on after `received` (0: from 1).
    void resetReceiving(std::uint64_t received = 0);
    // Numbers the unacknowledged messages again from `first` (tSender = now); resends send them.
    void renumberUnacked(std::uint64_t first = 1);

private:
    struct BulkKeyHash {
        std::size_t operator()(const BulkKey& key) const noexcept
        {
            return std::hash<std::uint64_t>()(key.seq * 0x9e3779b97f4a7c15ull ^ key.timestamp);
        }
    };

    static bool isBulk(MessageType type);
    static BulkKey keyOf(const LinkMessage& message);
    // All of these expect m_lock held.
    bool fillsHeadGap(const LinkMessage& message) const;
    void markProgress();
    void sendAck(StrokeTransport& transport);
    // Sends the acknowledgement a closed batch owes, if any.
    void sendOwedAck();
    void resendAll(StrokeTransport& transport);

    class AcknowledgementQueue;

    const Clock& m_clock;
    std::unique_ptr<AcknowledgementQueue> m_acknowledgementQueue; // only without an injected executor
    Executor m_acknowledgementExecutor;
    LinkFrameSecurity m_frames;

    std::mutex m_lock;
    // Guarded by m_lock:
    ReliableSender m_sender;
    ReliableReceiver m_receiver;
    std::shared_ptr<StrokeTransport> m_route;
    std::int64_t m_received = 0;
    std::function<void(const LinkMessage&)> m_acknowledged;
    double m_lastProgress = 0;
    std::uint64_t m_lastLoggedAck = 0;
    std::unordered_map<BulkKey, bool, BulkKeyHash> m_queuedBulk; // true once in the stream
    std::map<std::uint64_t, BulkKey> m_blockingBulk;
    std::size_t m_peakBulk = 0;
    int m_batches = 0; // open batches
    bool m_ackOwed = false; // an acknowledgement held for the batch's end
    StrokeTransport* m_ackOwedOn = nullptr; // where it goes; none: the route
    std::int64_t m_recent = 0;
    bool m_running = false;
};

} // namespace glyphory
