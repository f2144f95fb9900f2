#pragma once
// The part of WiFiTransport that lives on the transport's own thread: it owns the sockets, timers
// and connections and carries out what its parts decide. One socket's framing, reads and writes
// are a WiFiConnection; which inbound connection waits, is held aside or goes live, and whether
// its peer is admitted, is WiFiHostScreening's state machine; what the client dials is
// WiFiDialler's plan. Private to the transport's sources; only that thread touches it.
// Its sources: WiFiTransportWorker.cpp (what both roles share: the live connection, sending, the
// tick), WiFiTransportHost.cpp (listening, carrying out screening) and WiFiTransportClient.cpp
// (dialling, hearing the host). The host's listener and advertisement are a WiFiListener.

#include "core/link/transport/PeriodicCheck.h"
#include "core/link/transport/WiFiConnection.h"
#include "core/link/transport/WiFiDialler.h"
#include "core/link/transport/WiFiHostScreening.h"
#include "core/link/transport/WiFiListener.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/wire/FrameCodec.h"
#include "core/wire/LinkLog.h"

#include <QLoggingCategory>
#include <QObject>
#include <QTcpSocket>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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
    WiFiTransportWorker(WiFiTransport& owner, const Clock& clock, WiFiTransport::Options options)
        : m_owner(owner)
        , m_role(owner.m_role)
        , m_clock(clock)
        , m_options(std::move(options))
        , m_screening({ WiFiTransport::maxPending, WiFiTransport::maxPendingPerAddress,
              WiFiTransport::helloDeadlineSeconds })
        , m_dialler(m_options.reconnectDelay)
    {
        m_dialler.setHooks(diallerHooks());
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
    void setWindowProvider(std::function<int()> provider) { m_windowProvider = std::move(provider); }

private:
    using Conn = WiFiConnection;

    double now() const { return m_clock.uptime(); }
    // Runs `work` on this thread `seconds` from now, unless the handle goes first. The clock may
    // run its timer elsewhere (a hand-moved one does), so the work is posted here; work posted
    // just before the handle went still arrives and checks for itself whether it is wanted.
    [[nodiscard]] Clock::Scheduled after(double seconds, std::function<void()> work);
    // The periodic checks: send watchdog and screening deadlines, every second of the clock
    // while running.
    void tick();
    void log(const std::string& line, QtMsgType level = QtInfoMsg);
    void setState(LinkState state)
    {
        m_owner.setState(state);
        publishDirect();
    }
    void withdrawDirect() { m_owner.setDirect({}); }
    Conn* live() const { return m_conns.live(); }
    std::unique_ptr<Conn> take(Conn* c);
    void discard(Conn* c);
    Conn* adopt(QTcpSocket* socket);
    // Writes `message`'s frame on `c`; false when the seal failed (the transport then stops).
    bool sendOn(Conn& c, const LinkMessage& message, LinkCipher* cipher, bool counted);

    void begin();
    void failed(const std::string& line, bool teardownFirst);
    void scheduleRestart();
    void teardown();
    void onInbound(QTcpSocket* socket);
    // Reads `c` once the current event is handled, if it is still held.
    void readLater(Conn* c);
    void onReadable(Conn* c);
    bool handOn(Conn* c, std::vector<LinkMessage> messages);
    void execute(wifi::ScreeningActions actions);
    void onClosed(Conn* c, bool error, const std::string& errorText);
    void onWritten(Conn* c, qint64 bytes);
    void reject(Conn* c, const Bytes& body);
    // Logs the drop and closes the live connection: silently, or with a refusal carrying `refusal`.
    void dropLive(
        const std::string& reason, std::optional<std::string> error = {}, const Bytes* refusal = nullptr);
    void connectionDropped(bool wasReady);

    WiFiDialler::Hooks diallerHooks();
    void dial(const std::string& host, std::uint16_t port);
    void onDialReady(Conn* c);
    bool hearHost(std::vector<LinkMessage> messages);

    WiFiTransport& m_owner;
    const LinkRole m_role;
    const Clock& m_clock;
    WiFiTransport::Options m_options;

    bool m_running = false;
    WiFiListener* m_listener = nullptr; // host role
    PeriodicCheck m_ticks { m_clock, 1.0, *this, [this] { tick(); } };
    bool m_retryScheduled = false;
    Clock::Scheduled m_restart; // the wait before begin() runs again
    std::uint64_t m_nextConnId = 1;
    WiFiConnections m_conns { this }; // which of the others is waiting or the candidate: screening says
    std::vector<std::uint8_t> m_readBuffer = std::vector<std::uint8_t>(WiFiTransport::receiveChunkBytes);
    wifi::HostScreening m_screening; // the client uses its live connection's admission only
    std::function<int()> m_windowProvider;
    WiFiDialler m_dialler; // client role
};

} // namespace glyphory
