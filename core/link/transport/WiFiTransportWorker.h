#pragma once
// The part of WiFiTransport that lives on the transport's own thread: sockets, timers and the
// state of every connection. Private to the transport's sources; only that thread touches it.
// Its sources: WiFiTransportWorker.cpp (what both roles share: connections, the live one,
// sending, the tick; one connection's socket is a WiFiConnection), WiFiTransportHost.cpp (listener, and
// carrying out the screening rules of WiFiHostScreening) and WiFiTransportClient.cpp (dialling and browsing).

#include "core/lesson/SessionClock.h"
#include "core/link/transport/WiFiConnection.h"
#include "core/link/transport/WiFiDialler.h"
#include "core/link/transport/WiFiHostScreening.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/wire/FrameCodec.h"
#include "core/wire/LinkLog.h"
#include "core/wire/SendWatchdog.h"

#include <QLoggingCategory>
#include <QObject>
#include <QTcpSocket>

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QTcpServer;
class QTimer;

namespace glyphory {

class LinkCipher;

namespace wifi {
std::string roleText(LinkRole role);
std::string oneDecimal(double seconds);
// The hello's body, or none when it is not a readable HelloPayload.
std::optional<HelloPayload> decodeHello(const LinkMessage& message);
// The size of `message`'s frame, its payload sealed when there is a cipher.
std::size_t frameBytes(const LinkMessage& message, const LinkCipher* cipher);
// Writes that frame at the front of `buffer`, which only grows (frames of the usual sizes are
// built in memory that is already there). Throws what the seal throws.
void encodeFrameInto(Bytes& buffer, const LinkMessage& message, LinkCipher* cipher);

// A candidate's messages other than hellos wait for its admission; past these bounds the
// candidate is closed rather than buffering without limit. The same bounds hold what a live
// connection not yet admitted may have handed up: past them it is not read until admitted.
inline constexpr std::size_t maxHeldMessages = 1024;
inline constexpr std::size_t maxHeldBytes = 4u << 20;
// A connection that has not proven itself may send no larger frame than a hello needs.
inline constexpr std::uint32_t helloFrameBytes = 16 * 1024;
// Without an acknowledgement of what we sent for this long, the far end is gone (a roam that
// left no FIN): heartbeats leave every second, so something is always waiting to be acked.
inline constexpr unsigned userTimeoutMs = 5000;
} // namespace wifi

// Everything that runs on the transport's thread. No lock is needed here: only that thread
// touches these fields; the owner's guarded fields are reached through its accessors.
class WiFiTransportWorker final : public QObject {
public:
    WiFiTransportWorker(WiFiTransport& owner, WiFiTransport::Options options)
        : m_owner(owner)
        , m_role(owner.m_role)
        , m_options(std::move(options))
    {
        if (!m_options.uptime)
            m_options.uptime = &SessionClock::now;
        m_dialler = WiFiDialler(m_options.reconnectDelay);
    }

    void start();
    void stop();
    void shutdown();
    void send(const LinkMessage& message, LinkCipher* cipher);
    // The rest of a frame a caller began writing on connection `connId` (see
    // WiFiTransport::sendDirect); dropped with that connection.
    void sendRest(std::uint64_t connId, const Bytes& rest);
    // Tells callers whether, and where, they may write at once (WiFiTransport::m_direct).
    void publishDirect();
    void markReliableReady(const Uuid& peerID);
    void rejectInbound(const Bytes& body);
    void sendToCandidate(std::uint64_t connection, const LinkMessage& message, LinkCipher* cipher);
    void admitCandidate(std::uint64_t connection);
    void rejectCandidate(std::uint64_t connection, const Bytes& body);
    void tick();
    void setWindowProvider(std::function<int()> provider) { m_windowProvider = std::move(provider); }

private:
    using Conn = WiFiConnection;
    enum class Slot { none, pending, candidate, live };

    double now() const { return m_options.uptime(); }
    void log(const std::string& line, QtMsgType level = QtInfoMsg);
    void setState(LinkState state)
    {
        m_owner.setState(state);
        publishDirect();
    }
    void withdrawDirect();
    std::optional<double> lastTxAt() const;
    Slot slotOf(const Conn* c) const;
    std::unique_ptr<Conn> take(Conn* c);
    void discard(Conn* c);
    void flushGraveyard();
    Conn* adopt(QTcpSocket* socket);
    bool encodeFrame(const LinkMessage& message, LinkCipher* cipher);
    void writeFrame(Conn& c, std::span<const std::uint8_t> frame, bool counted);
    void frameWritten(std::size_t bytes);

    void startListener();
    void scheduleRestart();
    void teardown();
    void onInbound(QTcpSocket* socket);
    void expireUnproven(double t);
    // The waiting connections as screening sees them, oldest first; a connection by its id.
    std::vector<wifi::WaitingConnection> waiting() const;
    Conn* byId(std::uint64_t id) const;
    void onReadable(Conn* c);
    void onClosed(Conn* c, bool error, const std::string& errorText);
    void onWritten(Conn* c, qint64 bytes);
    bool readPending(Conn* c, std::span<const std::uint8_t> bytes);
    bool readCandidate(Conn* c, std::span<const std::uint8_t> bytes);
    bool readLive(Conn* c, std::span<const std::uint8_t> bytes);
    bool deliverLive(Conn* c);
    bool holdForCandidate(Conn* c, LinkMessage message);
    // Hands a message of the offered candidate to the session; false when it went past the
    // bounds of what an unadmitted peer may hand up (it is closed then).
    bool forwardFromCandidate(Conn* c, LinkMessage message);
    void pushCandidateEvent(WiFiTransport::CandidateEvent event);
    void promote(std::unique_ptr<Conn> c, const Uuid& peerID);
    void promoteCandidate(bool afterDrop);
    void offerCandidateHello();
    void reject(Conn* c, const Bytes& body);
    void dropLive(const std::string& reason, std::optional<std::string> error);
    void connectionDropped();

    void startClient();
    void startBrowse();
    void handleBrowseResults();
    void dial(const std::string& host, std::uint16_t port);
    void redial(const ServiceEndpoint& endpoint);
    void onDialReady(Conn* c);

    WiFiTransport& m_owner;
    const LinkRole m_role;
    WiFiTransport::Options m_options;

    bool m_running = false;
    QTcpServer* m_listener = nullptr;
    QTimer* m_tickTimer = nullptr;
    bool m_retryScheduled = false;
    std::uint64_t m_generation = 0; // bumped by stop/teardown; delayed work of older ones is void
    std::uint64_t m_nextConnId = 1;
    std::unique_ptr<Conn> m_live;
    std::unique_ptr<Conn> m_candidate;
    std::vector<std::unique_ptr<Conn>> m_pending; // oldest first
    std::vector<std::unique_ptr<Conn>> m_graveyard; // closed, freed once the current event is done
    std::vector<std::uint8_t> m_readBuffer = std::vector<std::uint8_t>(WiFiTransport::receiveChunkBytes);
    Bytes m_frame; // the frame being written (see encodeFrame)
    bool m_reliableReady = false;
    // A candidate took the live connection's place: until the session has its keys in place
    // (it admits the peer, or answers it with a hello), nothing but hellos and refusals goes out,
    // so no frame sealed for the connection before reaches it.
    bool m_awaitingSessionKeys = false;
    Uuid m_handshakePeerID = Uuid::random();
    bool m_reachedReady = false;
    std::optional<double> m_connectedAt, m_lastRxAt, m_lastTxAt;
    LinkSendWatchdog m_watchdog;
    std::function<int()> m_windowProvider;
    bool m_advertising = false;

    WiFiDialler m_dialler; // client role
};

} // namespace glyphory
