#pragma once
// The part of WiFiTransport that lives on the transport's own thread: it owns the sockets, timers
// and connections, reads and writes them, and runs the transport's life (start, failure and
// restart, the periodic checks). One socket's framing, reads and writes are a WiFiConnection;
// what only the host does with inbound connections is WiFiHostSide (its listener, and carrying
// out WiFiHostScreening's decisions), what only the client does is WiFiClientSide (dialling where
// WiFiDialler says, hearing the host). Private to the transport's sources; only that thread
// touches it.

#include "core/link/transport/PeriodicCheck.h"
#include "core/link/transport/WiFiClientSide.h"
#include "core/link/transport/WiFiConnection.h"
#include "core/link/transport/WiFiHostScreening.h"
#include "core/link/transport/WiFiHostSide.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/wire/FrameCodec.h"
#include "core/wire/LinkLog.h"

#include <QLoggingCategory>
#include <QObject>
#include <QTcpSocket>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class LinkCipher;

namespace wifi {
std::string roleText(LinkRole role);
std::string oneDecimal(double seconds);
} // namespace wifi

// Everything that runs on the transport's thread. No lock is needed here: only that thread
// touches these fields; the owner's guarded fields are reached through its accessors.
class WiFiTransportWorker final : public QObject {
public:
    using Conn = WiFiConnection;

    WiFiTransportWorker(WiFiTransport& owner, const Clock& clock, WiFiTransport::Options options)
        : m_owner(owner)
        , m_role(owner.m_role)
        , m_clock(clock)
        , m_options(std::move(options))
        , m_screening({ WiFiTransport::maxPending, WiFiTransport::maxPendingPerAddress,
              WiFiTransport::helloDeadlineSeconds })
        , m_client(*this, m_options)
    { }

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
    WiFiHostSide& host() { return m_host; }
    void setWindowProvider(std::function<int()> provider) { m_windowProvider = std::move(provider); }

    // What the role parts use.
    bool running() const { return m_running; }
    LinkRole role() const { return m_role; }
    double now() const { return m_clock.uptime(); }
    const WiFiTransport::Options& options() const { return m_options; }
    WiFiConnections& connections() { return m_conns; }
    wifi::HostScreening& screening() { return m_screening; }
    Conn* live() const { return m_conns.live(); }
    LinkState state() const { return m_owner.state(); }
    void setState(LinkState state)
    {
        m_owner.setState(state);
        publishDirect();
    }
    void log(const std::string& line, QtMsgType level = QtInfoMsg);
    // Callers may no longer write to the live connection at once.
    void withdrawDirect() { m_owner.setDirect({}); }
    // Runs `work` on this thread `seconds` from now, unless the handle goes first. The clock may
    // run its timer elsewhere (a hand-moved one does), so the work is posted here; work posted
    // just before the handle went still arrives and checks for itself whether it is wanted.
    [[nodiscard]] Clock::Scheduled after(double seconds, std::function<void()> work);
    // A new connection's record, among the others until the caller places it.
    Conn* adopt(std::unique_ptr<Conn> connection);
    std::uint64_t nextConnectionId() { return m_nextConnId++; }
    // Takes the record out of its place; screening forgets it.
    std::unique_ptr<Conn> take(Conn* c);
    // Closes a connection silently. The record stays valid until the current event has been
    // handled, so a read loop that is still looking at it finds it marked closed.
    void discard(Conn* c);
    // Its traffic counts in the transport's byte counters from now on (countTraffic), and it
    // is the live connection now (becameLive).
    void countTraffic(Conn& c)
    {
        c.rxCount = &m_owner.m_rxBytes;
        c.txCount = &m_owner.m_txBytes;
    }
    void becameLive(Conn& c) { c.becameLive(now(), m_owner.m_rxBytes, m_owner.m_txBytes); }
    void onReadable(Conn* c);
    // Reads `c` again after screening held it back.
    void resumeReading(Conn* c);
    // Writes `message`'s frame on `c`; false when the seal failed (the transport then stops).
    bool sendOn(Conn& c, const LinkMessage& message, LinkCipher* cipher, bool counted);
    // Logs the drop and closes the live connection: silently, or with a refusal carrying `refusal`.
    void dropLive(
        const std::string& reason, std::optional<std::string> error = {}, const Bytes* refusal = nullptr);
    // Listening or browsing failed (`teardownFirst`: after it had started): the transport
    // restarts later.
    void failed(const std::string& line, bool teardownFirst);
    // A message for the session, and news of the candidate (host role).
    void deliver(LinkMessage message)
    {
        m_owner.openAhead(message);
        m_owner.m_incoming.push(std::move(message));
    }
    void tellCandidate(wifi::CandidateEvent event) { m_owner.m_candidateEvents.push(std::move(event)); }
    Bytes refusalBody(const HelloPayload& hello) const { return m_owner.refusalBody(hello); }
    void setListeningPort(std::uint16_t port) { m_owner.m_listeningPort = port; }

private:
    // The periodic checks: send watchdog and screening deadlines, every second of the clock
    // while running.
    void tick();
    void begin();
    void scheduleRestart();
    void teardown();
    bool handOn(Conn* c, std::vector<LinkMessage> messages);
    void onClosed(Conn* c, bool error, const std::string& errorText);
    void onWritten(Conn* c, std::size_t bytes);
    void connectionDropped(bool wasReady);

    WiFiTransport& m_owner;
    const LinkRole m_role;
    const Clock& m_clock;
    WiFiTransport::Options m_options;

    bool m_running = false;
    PeriodicCheck m_ticks { m_clock, 1.0, *this, [this] { tick(); } };
    bool m_retryScheduled = false;
    Clock::Scheduled m_restart; // the wait before begin() runs again
    std::uint64_t m_nextConnId = 1;
    WiFiConnections m_conns { this }; // which of the others is waiting or the candidate: screening says
    std::vector<std::uint8_t> m_readBuffer = std::vector<std::uint8_t>(WiFiTransport::receiveChunkBytes);
    wifi::HostScreening m_screening; // the client uses its live connection's admission only
    std::function<int()> m_windowProvider;
    WiFiHostSide m_host { *this }; // host role
    WiFiClientSide m_client; // client role
};

} // namespace glyphory
