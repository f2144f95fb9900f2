#include "core/link/transport/WiFiTransportWorker.h"

#include "core/link/crypto/LinkCipher.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace glyphory {

using wifi::oneDecimal;
using wifi::roleText;

void WiFiTransportWorker::log(const std::string& line, QtMsgType level)
{
    if (level == QtCriticalMsg)
        qCCritical(wifiLog, "%s", line.c_str());
    else
        qCInfo(wifiLog, "%s", line.c_str());
    m_owner.emitLine(line);
}

WiFiTransportWorker::Conn* WiFiTransportWorker::byId(std::uint64_t id) const
{
    if (m_live && m_live->id == id)
        return m_live.get();
    for (const auto& w : m_waiting)
        if (w->id == id)
            return w.get();
    return nullptr;
}

// Takes the record out of its place; screening forgets it (the session forgets a candidate it
// heard).
std::unique_ptr<WiFiTransportWorker::Conn> WiFiTransportWorker::take(Conn* c)
{
    execute(m_screening.forget(c->id));
    if (m_live.get() == c) {
        withdrawDirect();
        return std::move(m_live);
    }
    auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [c](const auto& w) { return w.get() == c; });
    if (it == m_waiting.end())
        return nullptr;
    auto owned = std::move(*it);
    m_waiting.erase(it);
    return owned;
}

// Closes a connection silently. The record stays valid until the current event has been
// handled, so a read loop that is still looking at it finds it marked closed.
void WiFiTransportWorker::discard(Conn* c)
{
    if (!c || c->closed)
        return;
    auto owned = take(c);
    c->abort(this);
    bury(std::move(owned));
}

void WiFiTransportWorker::bury(std::unique_ptr<Conn> c)
{
    if (!c)
        return;
    m_graveyard.push_back(std::move(c));
    if (m_graveyard.size() == 1)
        QMetaObject::invokeMethod(
            this, [this] { m_graveyard.clear(); }, Qt::QueuedConnection);
}

// A new connection's record, at the end of the waiting list until the caller places it.
WiFiTransportWorker::Conn* WiFiTransportWorker::adopt(QTcpSocket* socket)
{
    socket->setParent(this);
    m_waiting.push_back(std::make_unique<Conn>(m_nextConnId++, socket, m_role == LinkRole::host));
    Conn* c = m_waiting.back().get();
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadable(c); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, c](qint64 n) { onWritten(c, n); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, c] { onClosed(c, false, {}); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this, c](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            onClosed(c, false, {});
        else if (c->socket)
            onClosed(c, true, c->socket->errorString().toStdString());
    });
    if (m_role == LinkRole::client)
        QObject::connect(socket, &QTcpSocket::connected, this, [this, c] { onDialReady(c); });
    return c;
}

// A stroke or an ack leaves at once when the kernel takes it; the rest waits in the socket's
// buffer and leaves as the connection drains.
bool WiFiTransportWorker::sendOn(Conn& c, const LinkMessage& message, LinkCipher* cipher, bool counted)
{
    const bool live = m_live.get() == &c;
    bool whole = false;
    try {
        whole = c.send(message, cipher, counted);
    } catch (const std::exception& e) {
        qCCritical(linkLog, "Encrypted frame could not be sealed: %s", e.what());
        stop();
        return false;
    }
    if (!live)
        return true;
    if (!whole)
        withdrawDirect(); // callers must not write past what waits here
    else if (counted)
        frameWritten(wifi::frameBytes(message, cipher));
    return true;
}

void WiFiTransportWorker::frameWritten(std::size_t bytes)
{
    m_watchdog.recordWritten(now());
    m_owner.m_txBytes += bytes;
    m_lastTxAt = now();
}

void WiFiTransportWorker::publishDirect()
{
    WiFiTransport::DirectRoute route;
    const Conn* c = m_live.get();
    if (m_running && c && !c->closed && c->socket && m_owner.state() == LinkState::connected && c->drained()
        && !m_screening.awaitingKeys() && c->socket->socketDescriptor() >= 0) {
        route.fd = static_cast<int>(c->socket->socketDescriptor());
        route.connId = c->id;
        route.reliableReady = m_screening.liveAdmitted();
    }
    std::lock_guard lock(m_owner.m_postGuard);
    m_owner.m_direct = route;
}

void WiFiTransportWorker::withdrawDirect()
{
    std::lock_guard lock(m_owner.m_postGuard);
    m_owner.m_direct = {};
}

// When the live connection last sent: by this thread, or by a caller writing at once.
std::optional<double> WiFiTransportWorker::lastTxAt() const
{
    std::optional<double> at = m_lastTxAt;
    std::lock_guard lock(m_owner.m_postGuard);
    if (m_live && m_owner.m_directTxConn == m_live->id && (!at || *at < m_owner.m_directTxAt))
        at = m_owner.m_directTxAt;
    return at;
}

void WiFiTransportWorker::sendRest(std::uint64_t connId, const Bytes& rest)
{
    // A frame cut short cannot continue on another connection: the rest dies with its own.
    if (!m_running || !m_live || m_live->id != connId || m_live->closed)
        return;
    m_watchdog.recordQueued(now());
    if (!m_live->write(rest, true))
        withdrawDirect();
    else
        frameWritten(rest.size());
}

// ---- start, stop ----

void WiFiTransportWorker::start()
{
    if (m_running)
        return;
    m_running = true;
    setState(LinkState::searching);
    if (!m_tickTimer) {
        m_tickTimer = new QTimer(this);
        m_tickTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_tickTimer, &QTimer::timeout, this, [this] { tick(); });
    }
    m_tickTimer->start(1000);
    if (m_role == LinkRole::host)
        startListener();
    else
        m_dialler.start(m_options.manualHost, m_options.port);
}

void WiFiTransportWorker::stop()
{
    m_running = false;
    if (m_tickTimer)
        m_tickTimer->stop();
    m_watchdog = {};
    log("wifi-" + roleText(m_role) + " closed by app (stop)");
    m_reachedReady = false;
    m_retryScheduled = false;
    teardown();
    setState(LinkState::idle);
}

void WiFiTransportWorker::shutdown()
{
    m_running = false;
    teardown();
    m_graveyard.clear();
}

void WiFiTransportWorker::teardown()
{
    ++m_generation;
    m_watchdog = {};
    m_reachedReady = false;
    m_connectedAt.reset();
    discard(m_live.get());
    while (!m_waiting.empty())
        discard(m_waiting.front().get());
    if (m_listener) {
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
        m_owner.m_listeningPort = 0;
    }
    if (m_advertising) {
        m_options.advertiser->withdraw();
        m_advertising = false;
    }
    m_dialler.stop();
}

void WiFiTransportWorker::scheduleRestart()
{
    if (!m_running || m_retryScheduled)
        return;
    m_retryScheduled = true;
    const auto delay
        = std::chrono::milliseconds(static_cast<long long>(std::lround(m_dialler.delay() * 1000)));
    QTimer::singleShot(delay, this, [this] {
        if (!m_retryScheduled)
            return;
        m_retryScheduled = false;
        if (!m_running)
            return;
        setState(LinkState::searching);
        if (m_role == LinkRole::host)
            startListener();
        else
            m_dialler.start(m_options.manualHost, m_options.port);
    });
}

// ---- reading ----

// Reads what the connection has, a read buffer's worth at a time: first what the socket has
// already taken in, then straight from the kernel, for a bounded number of reads so that a fast
// sender cannot keep the other work of this thread waiting (the socket reports what is left).
// The end of the stream and errors are left for the socket to notice.
void WiFiTransportWorker::onReadable(Conn* c)
{
    constexpr int maxDirectReads = 32;
    for (int direct = 0; !c->closed && !m_screening.holdsBack(c->id) && c->socket;) {
        const bool fromKernel = c->socket->bytesAvailable() > 0 || direct++ < maxDirectReads;
        const std::size_t got = c->read(m_readBuffer, fromKernel);
        if (got == 0 || !readFrom(c, std::span<const std::uint8_t>(m_readBuffer.data(), got)))
            return;
    }
}

// Decodes what came and hands it on: a host's connections to screening, a client's to the
// session. False when reading should stop (closed, or held back).
bool WiFiTransportWorker::readFrom(Conn* c, std::span<const std::uint8_t> bytes)
{
    const bool live = m_live.get() == c;
    if (live) {
        m_lastRxAt = now();
        m_owner.m_rxBytes += bytes.size();
    }
    std::vector<LinkMessage> messages;
    try {
        messages = c->decoder.append(bytes);
    } catch (const FrameCodecError& error) {
        if (live)
            dropLive("frame-error(" + error.text() + ")", std::nullopt);
        else
            discard(c);
        return false;
    }
    if (m_role == LinkRole::client)
        return hearHost(std::move(messages));
    execute(m_screening.frames(c->id, std::move(messages), m_owner.peerAcceptance(), now()));
    return !c->closed && !m_screening.holdsBack(c->id);
}

void WiFiTransportWorker::onClosed(Conn* c, bool error, const std::string& errorText)
{
    if (c->closed)
        return;
    // Bytes that arrived before the close are still delivered.
    onReadable(c);
    if (c->closed)
        return;
    if (m_live.get() != c) {
        discard(c);
        return;
    }
    if (!error)
        dropLive("rx-eof (peer closed)", std::nullopt);
    else if (m_reachedReady)
        dropLive("rx-error", std::nullopt);
    else
        dropLive("nw-failed", errorText);
}

void WiFiTransportWorker::onWritten(Conn* c, qint64 bytes)
{
    const bool live = m_live.get() == c;
    c->written(static_cast<std::size_t>(std::max<qint64>(bytes, 0)), [&](std::size_t size) {
        if (live)
            frameWritten(size);
    });
    if (live && c->unwritten.empty())
        publishDirect();
}

// ---- the live connection ----

void WiFiTransportWorker::dropLive(const std::string& reason, std::optional<std::string> error)
{
    log(wifiDropLine({ m_role, reason, std::move(error), m_connectedAt, m_lastRxAt, lastTxAt(),
                         m_owner.m_rxBytes.load(), m_owner.m_txBytes.load() },
            now()),
        QtCriticalMsg);
    discard(m_live.get());
    connectionDropped();
}

void WiFiTransportWorker::connectionDropped()
{
    const bool wasReady = m_reachedReady;
    m_watchdog = {};
    if (m_live)
        discard(m_live.get());
    m_reachedReady = false;
    if (m_role == LinkRole::host) {
        setState(LinkState::searching);
        // Nothing admitted is left to protect: a proven candidate takes over at once.
        execute(m_screening.promoteCandidate(std::nullopt, true, now()));
        return;
    }
    if (m_dialler.browsing)
        setState(LinkState::searching);
    if (!m_dialler.dropped(wasReady)) {
        setState(LinkState::failed);
        scheduleRestart();
    }
}

void WiFiTransportWorker::send(const LinkMessage& message, LinkCipher* cipher)
{
    if (!m_running || !m_live || m_owner.state() != LinkState::connected
        || !m_screening.letsOut(message.type))
        return;
    m_watchdog.recordQueued(now());
    sendOn(*m_live, message, cipher, true);
}

void WiFiTransportWorker::markReliableReady(const Uuid& peerID)
{
    if (m_running)
        execute(m_screening.admit(peerID, m_owner.state() == LinkState::connected, m_owner.peerAcceptance()));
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
            dropLive("not-admitted", std::nullopt);
        execute(m_screening.expireWaiting(t));
    }
    if (!m_live)
        return;
    const auto stalled = m_watchdog.stalledSeconds(t);
    if (!stalled || *stalled < LinkSendWatchdog::wedgedAfterSeconds)
        return;
    const int window = m_windowProvider ? m_windowProvider() : 0;
    log("Link send wedged queue=" + std::to_string(m_watchdog.pendingCount)
            + " window=" + std::to_string(window) + "/8 lastWrite=" + oneDecimal(*stalled) + "s",
        QtCriticalMsg);
    dropLive("send-wedged", std::nullopt);
}

} // namespace glyphory
