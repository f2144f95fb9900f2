#pragma once
// The link's TCP transport, in the host role (listen on port 47821, advertise, screen inbound
// connections until a hello proves them) or the client role (dial a manual host, or browse for
// the advertised service and dial what it finds).
//
// Threads: every member may be called from any thread except the destructor, which must not
// run on the transport's own thread. Operations enqueue onto that thread (a QThread with its
// own event loop, which owns every socket, timer and piece of connection state) and return at
// once, in call order. The event sink and the acceptance test are called on the transport's
// thread without any transport lock held; they must not destroy the transport.
//
// Screening (host role): an inbound connection waits aside until its first frame is a hello
// of protocol version 1 that the acceptance test allows (else it gets a pairingRejected frame
// saying why). At most 4 wait at once, at most 2 from one remote address (a newcomer pushes out
// the oldest of its address, else the oldest of all), and one that has not proven itself
// within 10 s is closed. With no admitted connection the proven one becomes the live connection
// at once. While a live connection exists, a proven newcomer becomes the candidate instead and
// the live connection keeps the link: once the live peer is admitted, the session hears the
// candidate apart from it (`candidateEvents`: its messages in arrival order, then whether it
// was promoted or is gone), answers it with `sendToCandidate`, and either admits it
// (`admitCandidate`: it replaces the live connection) or refuses it (`rejectCandidate`) —
// within the same 10 s, or it is refused. Should the live connection drop meanwhile, the
// candidate takes its place at once.
//
// Timers run on the clock it is given: the 1 s tick (send watchdog, screening deadlines), the
// wait before a restart after a failure and a client's browse redial are its timers; the work
// they start runs on the transport's thread.

#include "core/link/transport/Advertiser.h"
#include "core/link/transport/StrokeTransport.h"
#include "core/link/transport/WiFiHostScreening.h"
#include "core/support/Clock.h"
#include "core/support/Uuid.h"
#include "core/wire/HandshakePayloads.h"
#include "core/wire/ReceiveBuffers.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QThread;

namespace glyphory {

class WiFiTransportWorker;

class WiFiTransport final : public StrokeTransport {
public:
    using PeerAcceptance = std::function<bool(const HelloPayload&)>;
    // The body of the pairingRejected frame that answers a hello the acceptance test refused.
    using RefusalBody = std::function<Bytes(const HelloPayload&)>;

    // What the session hears of the candidate (host role; see wifi::CandidateEvent).
    using CandidateEvent = wifi::CandidateEvent;

    struct Options {
        // TCP port to listen on (host) or dial (client, manual host); 0 lets a host listener
        // take any free port (see `listeningPort`).
        std::uint16_t port = LinkConstants::wifiPort;
        // Address the host listens on; empty means every interface.
        std::string listenAddress;
        // Client role: host to dial instead of browsing; when none, the "GlyphoryLinkManualHost"
        // setting is read (spaces and tabs trimmed; empty means browse).
        std::optional<std::string> manualHost;
        std::string bonjourType = std::string(LinkConstants::bonjourType);
        // Publishes (host) or browses (client); the Avahi client when none is given.
        std::shared_ptr<Advertiser> advertiser;
        // Seconds before a restart after a failure, or a client's browse redial.
        double reconnectDelay = 1.0;
    };

    static constexpr std::size_t maxPending = 4;
    static constexpr std::size_t maxPendingPerAddress = 2;
    static constexpr double helloDeadlineSeconds = 10.0;
    static constexpr std::size_t receiveChunkBytes = 65'536;
    // While the transport has nothing queued and the live connection nothing unwritten, a
    // frame up to this size is framed, sealed and written on the caller's thread: a stroke or
    // an ack leaves without waking the transport's thread. Larger frames are built there, so
    // the caller is not held up by a long seal.
    static constexpr std::size_t directFrameBytes = 65'536;

    // `clock` gives the time and timers and outlives the transport.
    WiFiTransport(LinkRole role, const Clock& clock, Options options);
    ~WiFiTransport() override;
    WiFiTransport(const WiFiTransport&) = delete;
    WiFiTransport& operator=(const WiFiTransport&) = delete;

    TransportKind kind() const override { return TransportKind::wifi; }
    LinkRole role() const { return m_role; }
    LinkStream<LinkMessage>& incoming() override { return m_incoming; }
    LinkStream<LinkState>& stateUpdates() override { return m_stateUpdates; }
    LinkState state() const override;
    EventSink eventSink() const override;
    void setEventSink(EventSink sink) override;

    void start() override;
    void stop() override;
    void send(LinkMessage message) override;
    // Seals on the transport's thread, straight into the frame it writes.
    void sendSealed(LinkMessage message, std::shared_ptr<LinkCipher> cipher) override;
    void sendShared(SentMessage message, std::shared_ptr<LinkCipher> cipher) override;
    // Opens the live connection's sealed payloads on the transport's thread, as they are read.
    void openAheadWith(std::shared_ptr<LinkCipher> cipher) override;
    // Every connection receives its large bodies into these.
    std::shared_ptr<ReceiveBuffers> receiveBuffers() const override { return m_receiveBuffers; }

    // Host role: the session's test of a peer's hello; none admits every version-1 hello.
    void setPeerAcceptance(PeerAcceptance acceptance);
    // Host role: the refusal body for a hello the test refused; "{}" when none is set.
    void setRefusalBody(RefusalBody body);
    LinkStream<CandidateEvent>& candidateEvents() { return m_candidateEvents; }
    // Sends to the candidate `connection` (or to the live connection it became): a hello, or a
    // frame sealed by `cipher` that shows we hold our key. Nothing when it is gone.
    void sendToCandidate(
        std::uint64_t connection, LinkMessage message, std::shared_ptr<LinkCipher> cipher = {});
    // The session admitted the candidate: it replaces the live connection and may carry
    // sequenced messages.
    void admitCandidate(std::uint64_t connection);
    // The session refused the candidate (or the live connection it became): a pairingRejected
    // frame with `body`, then it is closed.
    void rejectCandidate(std::uint64_t connection, Bytes body);
    // Reports the number of unacknowledged reliable messages, for the wedge line.
    void setReliableWindowProvider(std::function<int()> provider);
    // The session admitted the peer whose hello carried `peerID`: sequenced messages may go
    // out, and a candidate with that hello replaces the live connection.
    void markReliableReady(const Uuid& peerID);
    // The session refused the live connection's hello: it gets a pairingRejected frame with
    // `body` and is closed.
    void rejectInbound(Bytes body = Bytes { '{', '}' });

    // The port the host listener is bound to; 0 while it is not listening.
    std::uint16_t listeningPort() const { return m_listeningPort.load(); }
    // Bytes received on live connections and frame bytes sent on them, since creation.
    std::uint64_t rxBytes() const { return m_rxBytes.load(); }
    std::uint64_t txBytes() const { return m_txBytes.load(); }

    // The name the host advertises and a hello carries: the host name, else "Glyphory Device".
    static const std::string& localDeviceName();

private:
    friend class WiFiTransportWorker;

    void setState(LinkState state);
    void emitLine(const std::string& line);
    // Opens `message`'s payload with the cipher set by openAheadWith, if any; a payload that
    // does not open stays as it came, for the session to judge.
    void openAhead(LinkMessage& message);
    PeerAcceptance peerAcceptance() const;
    Bytes refusalBody(const HelloPayload& hello) const;
    // Queues work for the transport's thread. Work runs in call order; a burst of calls wakes
    // that thread once (runPosted takes everything queued so far).
    void post(std::function<void()> work);
    void postLocked(std::function<void()> work);
    void runPosted();
    // Writes the frame of `message` on the caller's thread when nothing is queued ahead of it
    // and the live connection takes it (see directFrameBytes); false when it must be posted.
    bool sendDirect(const LinkMessage& message, LinkCipher* cipher);
    // Called by the transport's thread: where callers may write at once from now on (none:
    // nowhere), and when a caller last wrote to connection `connId` at once.
    struct DirectRoute;
    void setDirect(const DirectRoute& route);
    std::optional<double> directTxAt(std::uint64_t connId);

    const LinkRole m_role;
    LinkStream<LinkMessage> m_incoming;
    LinkStream<LinkState> m_stateUpdates;
    LinkStream<CandidateEvent> m_candidateEvents;

    mutable std::mutex m_stateGuard;
    LinkState m_state = LinkState::idle; // guarded by m_stateGuard
    PeerAcceptance m_peerAcceptance; // guarded by m_stateGuard
    RefusalBody m_refusalBody; // guarded by m_stateGuard
    EventSink m_eventSink; // guarded by m_stateGuard
    std::shared_ptr<LinkCipher> m_openAhead; // guarded by m_stateGuard

    const std::shared_ptr<ReceiveBuffers> m_receiveBuffers = std::make_shared<ReceiveBuffers>();
    std::atomic<std::uint16_t> m_listeningPort { 0 };
    std::atomic<std::uint64_t> m_rxBytes { 0 };
    std::atomic<std::uint64_t> m_txBytes { 0 };

    // The live connection as a caller may write to it: published by the transport's thread
    // while sends could go out at once, withdrawn before the socket is closed or replaced.
    struct DirectRoute {
        int fd = -1;
        std::uint64_t connId = 0;
        bool reliableReady = false;
    };

    const Clock& m_clock;
    std::mutex m_postGuard;
    // Guarded by m_postGuard:
    std::vector<std::function<void()>> m_posted;
    std::size_t m_unfinished = 0; // posted work that has not yet run to its end
    DirectRoute m_direct;
    std::uint64_t m_directTxConn = 0; // the connection of the last direct write, and its time
    double m_directTxAt = 0;
    Bytes m_directFrame;

    std::unique_ptr<QThread> m_thread;
    WiFiTransportWorker* m_worker = nullptr; // lives on m_thread; deleted there as it ends
    std::atomic<bool> m_shutDown { false }; // set on m_thread once the worker is gone
};

// The diagnostics line of a dropped live connection ("drop wifi-host rx-eof (peer closed) up=…").
struct WiFiDropFacts {
    LinkRole role = LinkRole::host;
    std::string reason;
    std::optional<std::string> error;
    std::optional<double> connectedAt, lastRxAt, lastTxAt;
    std::uint64_t rxBytes = 0, txBytes = 0;
};
std::string wifiDropLine(const WiFiDropFacts& facts, double now);

} // namespace glyphory
