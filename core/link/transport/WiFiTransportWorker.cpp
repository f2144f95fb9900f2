#include "core/link/transport/WiFiTransportWorker.h"

#include "core/link/crypto/LinkCipher.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace glyphory {

using wifi::decodeHello;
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

WiFiTransportWorker::Slot WiFiTransportWorker::slotOf(const Conn* c) const
{
    if (m_live.get() == c)
        return Slot::live;
    if (m_candidate.get() == c)
        return Slot::candidate;
    for (const auto& p : m_pending)
        if (p.get() == c)
            return Slot::pending;
    return Slot::none;
}

std::unique_ptr<WiFiTransportWorker::Conn> WiFiTransportWorker::take(Conn* c)
{
    if (m_live.get() == c) {
        withdrawDirect();
        return std::move(m_live);
    }
    if (m_candidate.get() == c) {
        // Leaving any way but promotion: the session forgets what it began with it.
        if (c->offered)
            pushCandidateEvent({ WiFiTransport::CandidateEvent::Kind::gone, c->id, LinkMessage {} });
        return std::move(m_candidate);
    }
    auto it = std::find_if(m_pending.begin(), m_pending.end(), [c](const auto& p) { return p.get() == c; });
    if (it == m_pending.end())
        return nullptr;
    auto owned = std::move(*it);
    m_pending.erase(it);
    return owned;
}

// Closes a connection silently. The record stays valid until the current event has been
// handled, so a read loop that is still looking at it finds it marked closed.
void WiFiTransportWorker::discard(Conn* c)
{
    if (!c || c->closed)
        return;
    auto owned = take(c);
    c->closed = true;
    QObject::disconnect(c->socket, nullptr, this, nullptr);
    c->socket->abort();
    c->socket->deleteLater();
    c->socket = nullptr;
    if (owned) {
        m_graveyard.push_back(std::move(owned));
        if (m_graveyard.size() == 1)
            QMetaObject::invokeMethod(
                this, [this] { flushGraveyard(); }, Qt::QueuedConnection);
    }
}

void WiFiTransportWorker::flushGraveyard()
{
    m_graveyard.clear();
}

WiFiTransportWorker::Conn* WiFiTransportWorker::adopt(QTcpSocket* socket)
{
    auto conn = std::make_unique<Conn>();
    Conn* c = conn.get();
    c->id = m_nextConnId++;
    c->socket = socket;
    c->openedAt = now();
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // One read's worth: a connection we stop reading pushes back on its sender instead of
    // filling our memory.
    socket->setReadBufferSize(static_cast<qint64>(WiFiTransport::receiveChunkBytes));
    if (m_role == LinkRole::host) {
        // Until it has proven itself, an inbound connection may make us keep no more than a
        // hello needs.
        c->decoder.setMaxFrameBytes(wifi::helloFrameBytes);
        limitUnacknowledgedWait(*socket, wifi::userTimeoutMs);
    }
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
    // The record is placed by the caller; until then it belongs to the pending list's end.
    m_pending.push_back(std::move(conn));
    return c;
}

// Hands a frame to the connection: a stroke or an ack leaves at once when the kernel takes it;
// the rest waits in the socket's buffer and leaves as the connection drains.
void WiFiTransportWorker::writeFrame(Conn& c, std::span<const std::uint8_t> frame, bool counted)
{
    const std::size_t done = c.writeNow(frame);
    if (done == frame.size()) {
        if (counted && m_live.get() == &c)
            frameWritten(frame.size());
        return;
    }
    if (m_live.get() == &c)
        withdrawDirect(); // callers must not write past what waits here
    c.queueRest(frame, done, counted);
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
        && !m_awaitingSessionKeys && c->socket->socketDescriptor() >= 0) {
        route.fd = static_cast<int>(c->socket->socketDescriptor());
        route.connId = c->id;
        route.reliableReady = m_reliableReady;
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
    writeFrame(*m_live, rest, true);
}

std::size_t wifi::frameBytes(const LinkMessage& message, const LinkCipher* cipher)
{
    return FrameCodec::headerBytes + message.payload.size() + (cipher ? LinkCipher::sealOverhead : 0);
}

void wifi::encodeFrameInto(Bytes& buffer, const LinkMessage& message, LinkCipher* cipher)
{
    const std::size_t frameSize = frameBytes(message, cipher);
    if (buffer.size() < frameSize)
        buffer.resize(frameSize);
    FrameCodec::writeHeader(buffer.data(), message, frameSize - FrameCodec::headerBytes);
    std::uint8_t* body = buffer.data() + FrameCodec::headerBytes;
    if (cipher)
        cipher->sealTo(message.payload, message.wireType(), message.seq, body);
    else if (!message.payload.empty())
        std::memcpy(body, message.payload.data(), message.payload.size());
}

// The frame of `message` in m_frame. False when the seal failed (logged; the transport then
// stops).
bool WiFiTransportWorker::encodeFrame(const LinkMessage& message, LinkCipher* cipher)
{
    try {
        wifi::encodeFrameInto(m_frame, message, cipher);
    } catch (const std::exception& e) {
        qCCritical(linkLog, "Encrypted frame could not be sealed: %s", e.what());
        stop();
        return false;
    }
    return true;
}

// ---- start, stop, listener ----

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
        startClient();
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
    flushGraveyard();
}

void WiFiTransportWorker::teardown()
{
    ++m_generation;
    m_watchdog = {};
    m_reachedReady = false;
    m_connectedAt.reset();
    m_reliableReady = false;
    discard(m_live.get());
    discard(m_candidate.get());
    while (!m_pending.empty())
        discard(m_pending.front().get());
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
    if (m_dialler.browsing) {
        m_options.advertiser->stopBrowsing();
        m_dialler.browsing = false;
        m_dialler.results.clear();
    }
    m_dialler.dialled.reset();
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
            startClient();
    });
}

// Reads what the connection has, a read buffer's worth at a time: first what the socket has
// already taken in, then straight from the kernel, for a bounded number of reads so that a fast
// sender cannot keep the other work of this thread waiting (the socket reports what is left).
// The end of the stream and errors are left for the socket to notice.
void WiFiTransportWorker::onReadable(Conn* c)
{
    constexpr int maxDirectReads = 32;
    for (int direct = 0; !c->closed && !c->paused && c->socket;) {
        const bool fromKernel = c->socket->bytesAvailable() > 0 || direct++ < maxDirectReads;
        const std::size_t got = c->read(m_readBuffer, fromKernel);
        if (got == 0)
            break;
        const std::span<const std::uint8_t> bytes(m_readBuffer.data(), got);
        bool goOn = false;
        switch (slotOf(c)) {
        case Slot::pending:
            goOn = readPending(c, bytes);
            break;
        case Slot::candidate:
            goOn = readCandidate(c, bytes);
            break;
        case Slot::live:
            goOn = readLive(c, bytes);
            break;
        case Slot::none:
            break;
        }
        if (!goOn)
            return;
    }
}

// ---- the live connection ----

bool WiFiTransportWorker::readLive(Conn* c, std::span<const std::uint8_t> bytes)
{
    m_lastRxAt = now();
    m_owner.m_rxBytes += bytes.size();
    std::vector<LinkMessage> messages;
    try {
        messages = c->decoder.append(bytes);
    } catch (const FrameCodecError& error) {
        dropLive("frame-error(" + error.text() + ")", std::nullopt);
        return false;
    }
    for (auto& message : messages)
        c->backlog.push_back(std::move(message));
    return deliverLive(c);
}

// Hands the live connection's decoded messages up in order. A peer the session has not admitted
// gets no more of our memory than the held-aside bounds: past them the rest waits here (and
// in the socket, where TCP holds the sender back) until it is admitted or its time runs out.
bool WiFiTransportWorker::deliverLive(Conn* c)
{
    while (!c->backlog.empty()) {
        const bool unadmitted = m_role == LinkRole::host && !m_reliableReady;
        if (unadmitted
            && (c->unadmittedMessages >= wifi::maxHeldMessages || c->unadmittedBytes >= wifi::maxHeldBytes)) {
            c->paused = true;
            return false;
        }
        LinkMessage message = std::move(c->backlog.front());
        c->backlog.pop_front();
        if (unadmitted) {
            ++c->unadmittedMessages;
            c->unadmittedBytes += message.payload.size();
        }
        if (m_role == LinkRole::host && message.type == MessageType::hello) {
            const auto hello = decodeHello(message);
            if (!wifi::acceptsLaterHello(hello, m_owner.peerAcceptance())) {
                reject(c, hello ? m_owner.refusalBody(*hello) : Bytes { '{', '}' });
                return false;
            }
            m_handshakePeerID = hello->instanceID;
        } else if (m_role == LinkRole::client && message.type == MessageType::pairingRejected) {
            m_dialler.refused(now());
            m_owner.m_incoming.push(std::move(message));
            dropLive("pairing-rejected-by-host", std::nullopt);
            return false;
        } else if (m_role == LinkRole::client && message.type == MessageType::hello) {
            m_dialler.heardHello();
            if (const auto hello = decodeHello(message))
                m_handshakePeerID = hello->instanceID;
        }
        m_owner.m_incoming.push(std::move(message));
    }
    return true;
}

void WiFiTransportWorker::onClosed(Conn* c, bool error, const std::string& errorText)
{
    if (c->closed)
        return;
    // Bytes that arrived before the close are still delivered.
    onReadable(c);
    if (c->closed)
        return;
    if (slotOf(c) != Slot::live) {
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
    const bool live = slotOf(c) == Slot::live;
    c->written(static_cast<std::size_t>(std::max<qint64>(bytes, 0)), [&](std::size_t size) {
        if (live)
            frameWritten(size);
    });
    if (live && c->unwritten.empty())
        publishDirect();
}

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
    m_reliableReady = false;
    if (m_role == LinkRole::host) {
        setState(LinkState::searching);
        // Nothing admitted is left to protect: a proven candidate takes over at once.
        if (m_candidate)
            promoteCandidate(true);
        return;
    }
    m_dialler.dialled.reset();
    if (m_dialler.browsing) {
        setState(LinkState::searching);
        const std::uint64_t browse = m_dialler.browseGeneration;
        const auto delay
            = std::chrono::milliseconds(static_cast<long long>(std::lround(m_dialler.delay() * 1000)));
        QTimer::singleShot(delay, this, [this, browse] {
            if (m_dialler.browsing && browse == m_dialler.browseGeneration && !m_dialler.results.empty())
                redial(m_dialler.results.front());
        });
    } else if (wasReady && m_dialler.lastEndpoint && m_dialler.mayDial(now())) {
        log("wifi-client redialing cached endpoint " + m_dialler.lastEndpoint->text());
        redial(*m_dialler.lastEndpoint);
    } else {
        setState(LinkState::failed);
        scheduleRestart();
    }
}

// ---- sending and admission ----

void WiFiTransportWorker::send(const LinkMessage& message, LinkCipher* cipher)
{
    if (!m_running)
        return;
    if (!m_live || m_owner.state() != LinkState::connected)
        return;
    if (!isUnsequenced(message.type) && !m_reliableReady)
        return;
    if (m_awaitingSessionKeys) {
        if (message.type != MessageType::hello && message.type != MessageType::pairingRejected)
            return;
        m_awaitingSessionKeys = false;
    }
    if (!encodeFrame(message, cipher))
        return;
    m_watchdog.recordQueued(now());
    writeFrame(
        *m_live, std::span<const std::uint8_t>(m_frame.data(), wifi::frameBytes(message, cipher)), true);
}

void WiFiTransportWorker::tick()
{
    if (!m_running)
        return;
    const double t = now();
    if (m_role == LinkRole::host)
        expireUnproven(t);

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
