#include "core/link/transport/WiFiTransportWorker.h"

#include "core/link/crypto/LinkCipher.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>

namespace glyphory {

using wifi::roleText;

void WiFiTransportWorker::log(const std::string& line, QtMsgType level)
{
    if (level == QtCriticalMsg)
        qCCritical(wifiLog, "%s", line.c_str());
    else
        qCInfo(wifiLog, "%s", line.c_str());
    m_owner.emitLine(line);
}

// The session forgets a candidate it heard.
std::unique_ptr<WiFiTransportWorker::Conn> WiFiTransportWorker::take(Conn* c)
{
    m_host.execute(m_screening.forget(c->id));
    if (live() == c)
        withdrawDirect();
    return m_conns.take(c);
}

void WiFiTransportWorker::discard(Conn* c)
{
    if (!c || c->closed)
        return;
    auto owned = take(c);
    c->abort();
    m_conns.bury(std::move(owned));
}

WiFiTransportWorker::Conn* WiFiTransportWorker::adopt(std::unique_ptr<Conn> connection)
{
    Conn* c = m_conns.add(std::move(connection));
    c->decoder.setBodyBuffers(m_owner.m_receiveBuffers);
    c->watch(this,
        { [this, c] { onReadable(c); }, [this, c](std::size_t n) { onWritten(c, n); },
            [this, c](bool error, const std::string& text) { onClosed(c, error, text); },
            m_role == LinkRole::client ? std::function<void()>([this, c] { m_client.dialReady(c); })
                                       : nullptr });
    return c;
}

// A stroke or an ack leaves at once when the kernel takes it; the rest waits in the socket's
// buffer and leaves as the connection drains.
bool WiFiTransportWorker::sendOn(Conn& c, const LinkMessage& message, LinkCipher* cipher, bool counted)
{
    try {
        if (!c.send(message, cipher, counted, now()) && live() == &c)
            withdrawDirect(); // callers must not write past what waits here
    } catch (const std::exception& e) {
        qCCritical(linkLog, "Encrypted frame could not be sealed: %s", e.what());
        stop();
        return false;
    }
    return true;
}

void WiFiTransportWorker::publishDirect()
{
    const Conn* c = live();
    const bool open = m_running && c && !c->closed && c->socket && m_owner.state() == LinkState::connected
        && c->drained() && !m_screening.awaitingKeys() && c->socket->descriptor() >= 0;
    m_owner.setDirect(open
            ? WiFiTransport::DirectRoute { c->socket->descriptor(), c->id, m_screening.liveAdmitted() }
            : WiFiTransport::DirectRoute {});
}

void WiFiTransportWorker::sendRest(std::uint64_t connId, const Bytes& rest)
{
    // A frame cut short cannot continue on another connection: the rest dies with its own.
    if (!m_running || !live() || live()->id != connId || live()->closed)
        return;
    live()->watchdog.recordQueued(now());
    if (!live()->write(rest, true, now()))
        withdrawDirect();
}

Clock::Scheduled WiFiTransportWorker::after(double seconds, std::function<void()> work)
{
    return m_clock.schedule(
        seconds, [this, work = std::move(work)] { QMetaObject::invokeMethod(this, work); });
}

// ---- start, stop ----

void WiFiTransportWorker::start()
{
    if (m_running)
        return;
    m_running = true;
    m_ticks.start();
    begin();
}

void WiFiTransportWorker::begin()
{
    setState(LinkState::searching);
    if (m_role == LinkRole::client)
        m_client.dialler().start(m_options.manualHost, m_options.port);
    else
        m_host.listen();
}

void WiFiTransportWorker::failed(const std::string& line, bool teardownFirst)
{
    if (!m_running)
        return;
    log(line, QtCriticalMsg);
    if (teardownFirst)
        teardown();
    else
        m_host.close();
    setState(LinkState::failed);
    scheduleRestart();
}

void WiFiTransportWorker::stop()
{
    m_running = false;
    m_ticks.stop();
    log("wifi-" + roleText(m_role) + " closed by app (stop)");
    m_retryScheduled = false;
    m_restart.cancel();
    teardown();
    setState(LinkState::idle);
}

void WiFiTransportWorker::shutdown()
{
    m_running = false;
    m_ticks.stop();
    m_restart.cancel();
    teardown();
    m_conns.clearBuried();
}

void WiFiTransportWorker::teardown()
{
    while (Conn* c = m_conns.first())
        discard(c);
    m_host.close();
    m_client.dialler().stop();
}

void WiFiTransportWorker::scheduleRestart()
{
    if (!m_running || m_retryScheduled)
        return;
    m_retryScheduled = true;
    m_restart = after(m_client.dialler().delay(), [this] {
        if (std::exchange(m_retryScheduled, false) && m_running)
            begin();
    });
}

// ---- reading ----

// Reads what the connection has (WiFiConnection::readFrames), up to a bounded number of bytes so
// that a fast sender cannot keep the other work of this thread waiting (the socket says again
// that there is more). A connection held back is not read until it is resumed (resumeReading).
// The end of the stream or a failure is taken up once everything before it has been handed on.
void WiFiTransportWorker::onReadable(Conn* c)
{
    constexpr std::size_t maxBytes = 32 * WiFiTransport::receiveChunkBytes;
    for (std::size_t total = 0; !c->closed && c->socket && total < maxBytes;) {
        if (m_screening.holdsBack(c->id)) {
            c->socket->setReading(false);
            return;
        }
        std::vector<LinkMessage> messages;
        std::size_t got = 0;
        try {
            got = c->readFrames(m_readBuffer, now(), messages);
        } catch (const FrameCodecError& error) {
            if (live() == c)
                dropLive("frame-error(" + error.text() + ")");
            else
                discard(c);
            return;
        }
        total += got;
        if (got == 0)
            break;
        if (!handOn(c, std::move(messages)))
            break;
    }
    if (c->closed || !c->socket)
        return;
    if (m_screening.holdsBack(c->id)) {
        c->socket->setReading(false);
    } else if (c->socket->ended() || c->socket->error()) {
        // Taken up on a later turn, behind the work already posted here (a candidate's
        // admission, say): what the peer sent just before closing is handled as it would be
        // had the close come later.
        QMetaObject::invokeMethod(
            this,
            [this, c, id = c->id] {
                if (m_conns.byId(id) != c || c->closed || !c->socket)
                    return;
                const auto error = c->socket->error();
                onClosed(c, error.has_value(), error.value_or(std::string()));
            },
            Qt::QueuedConnection);
    }
}

void WiFiTransportWorker::resumeReading(Conn* c)
{
    if (c->socket)
        c->socket->setReading(true);
    onReadable(c);
}

// Hands decoded frames on: a host's connections to screening, a client's to the session. False
// when reading should stop (closed, or held back).
bool WiFiTransportWorker::handOn(Conn* c, std::vector<LinkMessage> messages)
{
    if (m_role == LinkRole::client)
        return m_client.hear(std::move(messages));
    m_host.execute(m_screening.frames(c->id, std::move(messages), m_owner.peerAcceptance(), now()));
    return !c->closed && !m_screening.holdsBack(c->id);
}

void WiFiTransportWorker::onClosed(Conn* c, bool error, const std::string& errorText)
{
    if (c->closed)
        return;
    if (live() != c)
        discard(c);
    else if (!error)
        dropLive("rx-eof (peer closed)");
    else
        dropLive(c->ready ? "rx-error" : "nw-failed", c->ready ? std::nullopt : std::optional(errorText));
}

void WiFiTransportWorker::onWritten(Conn* c, std::size_t bytes)
{
    c->written(bytes, now());
    if (live() == c && c->unwritten.empty())
        publishDirect();
}

// ---- the live connection ----

void WiFiTransportWorker::dropLive(
    const std::string& reason, std::optional<std::string> error, const Bytes* refusal)
{
    const Conn& c = *live();
    const bool wasReady = c.ready;
    log(wifiDropLine({ m_role, reason, std::move(error), c.connectedAt, c.lastRxAt,
                         c.lastSentAt(m_owner.directTxAt(c.id)), m_owner.m_rxBytes, m_owner.m_txBytes },
            now()),
        QtCriticalMsg);
    if (!refusal) {
        discard(live());
    } else if (auto owned = take(live())) {
        // The socket closes itself once the refusal is on its way; only our handlers leave now.
        owned->refuse(*refusal, now());
        m_conns.bury(std::move(owned));
    }
    connectionDropped(wasReady);
}

void WiFiTransportWorker::connectionDropped(bool wasReady)
{
    if (m_role == LinkRole::host) {
        setState(LinkState::searching);
        // Nothing admitted is left to protect: a proven candidate takes over at once.
        m_host.execute(m_screening.promoteCandidate(std::nullopt, true, now()));
        return;
    }
    if (m_client.dialler().browsing)
        setState(LinkState::searching);
    if (!m_client.dialler().dropped(wasReady)) {
        setState(LinkState::failed);
        scheduleRestart();
    }
}

void WiFiTransportWorker::send(const LinkMessage& message, LinkCipher* cipher)
{
    if (!m_running || !live() || m_owner.state() != LinkState::connected
        || !m_screening.letsOut(message.type))
        return;
    live()->watchdog.recordQueued(now());
    sendOn(*live(), message, cipher, true);
}

void WiFiTransportWorker::markReliableReady(const Uuid& peerID)
{
    if (m_running)
        m_host.execute(
            m_screening.admit(peerID, m_owner.state() == LinkState::connected, m_owner.peerAcceptance()));
}

void WiFiTransportWorker::tick()
{
    if (!m_running)
        return;
    const double t = now();
    if (m_role == LinkRole::host) {
        // Connections that did not prove themselves in time make way: a live one the session
        // has not admitted, then (asked after the drop, which may promote the candidate) the
        // waiting ones and the candidate.
        if (m_screening.liveExpired(t))
            dropLive("not-admitted");
        m_host.execute(m_screening.expireWaiting(t));
    }
    const auto stalled = live() ? live()->watchdog.stalledSeconds(t) : std::nullopt;
    if (!stalled || *stalled < LinkSendWatchdog::wedgedAfterSeconds)
        return;
    log(live()->wedgeLine(*stalled, m_windowProvider ? m_windowProvider() : 0), QtCriticalMsg);
    dropLive("send-wedged");
}

} // namespace glyphory
