/*
 * Runs one end of a TCP link, host or client, on Qt's event loop. On the host an inbound socket
 * stays pending until its hello passes, then becomes live, or the candidate if another connection
 * is live; markReliableReady admits the live one or puts the candidate in its place. Received
 * bytes pass through the connection's decoder to m_incoming, and the byte counts of written frames
 * feed the send watchdog. Closed records rest in the graveyard until the current event is over. A
 * drop sends the host back to searching and the client to a redial or a restart.
 */
#include "core/link/WiFiTransportWorker.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QSettings>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <cmath>
#include <limits>

namespace glyphory {

using wifi::decodeHello;
using wifi::oneDecimal;
using wifi::roleText;

// Writes the line to the log category and hands it to the owner as well. Any level but critical is
// logged as info. The text goes through a %s format, because error strings inside it may contain
// percent signs.
void WiFiTransportWorker::log(const std::string& line, QtMsgType level)
{
    if (level == QtCriticalMsg)
        qCCritical(wifiLog, "%s", line.c_str());
    else
        qCInfo(wifiLog, "%s", line.c_str());
    m_owner.emitLine(line);
}

// Finds the record by comparing addresses and never reads through c, so a queued call may ask
// about a pointer whose record has been freed in the meantime.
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

// Moves ownership out of the slot that holds the record and leaves the slot empty; the socket is
// not touched. Returns null if no slot holds it.
std::unique_ptr<WiFiTransportWorker::Conn> WiFiTransportWorker::take(Conn* c)
{
    if (m_live.get() == c)
        return std::move(m_live);
    if (m_candidate.get() == c)
        return std::move(m_candidate);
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
    // Callers may pass the pointer of an empty slot, or a record that an earlier step of the same
    // event has already closed.
    if (!c || c->closed)
        return;
    auto owned = take(c);
    c->closed = true;
    // Our handlers go before the abort, which can emit disconnected at once and would run onClosed
    // for a connection we are closing ourselves.
    QObject::disconnect(c->socket, nullptr, this, nullptr);
    c->socket->abort();
    c->socket->deleteLater();
    c->socket = nullptr;
    if (owned) {
        m_graveyard.push_back(std::move(owned));
        // The first record in the graveyard queues the flush; those added before it runs are
        // cleared by the same call.
        if (m_graveyard.size() == 1)
            QMetaObject::invokeMethod(
                this, [this] { flushGraveyard(); }, Qt::QueuedConnection);
    }
}

void WiFiTransportWorker::flushGraveyard()
{
    m_graveyard.clear();
}

// Wraps the socket in a record, wires its signals and appends it to m_pending. Appending keeps the
// list in order of arrival, which onInbound relies on to find the oldest. The list owns the
// record; the returned pointer is only borrowed.
WiFiTransportWorker::Conn* WiFiTransportWorker::adopt(QTcpSocket* socket)
{
    auto conn = std::make_unique<Conn>();
    Conn* c = conn.get();
    c->id = m_nextConnId++;
    c->socket = socket;
    c->openedAt = now();
    socket->setParent(this);
    // Turns off Nagle's algorithm, which could hold back a small frame while earlier data is still
    // unacknowledged.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // One read's worth: a connection we stop reading pushes back on its sender instead of
    // filling our memory.
    socket->setReadBufferSize(static_cast<qint64>(WiFiTransport::receiveChunkBytes));
    if (m_role == LinkRole::host) {
        // Until it has proven itself, an inbound connection may make us keep no more than a
        // hello needs.
        c->decoder.setMaxFrameBytes(wifi::helloFrameBytes);
        setUserTimeout(socket);
    }
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, c] { onReadable(c); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, this, [this, c](qint64 n) { onWritten(c, n); });
    QObject::connect(socket, &QTcpSocket::disconnected, this, [this, c] { onClosed(c, false, {}); });
    // A close by the peer can raise both this signal and disconnected. Both lead to the same call,
    // and whichever comes first closes the record and disconnects the other.
    QObject::connect(socket, &QTcpSocket::errorOccurred, this, [this, c](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            onClosed(c, false, {});
        else if (c->socket)
            onClosed(c, true, c->socket->errorString().toStdString());
    });
    // Inbound sockets arrive connected, so only a dialled one has to wait for this signal.
    if (m_role == LinkRole::client)
        QObject::connect(socket, &QTcpSocket::connected, this, [this, c] { onDialReady(c); });
    // The record is placed by the caller; until then it belongs to the pending list's end.
    m_pending.push_back(std::move(conn));
    return c;
}

// TCP_USER_TIMEOUT makes the kernel give up a connection whose sent data stays unacknowledged for
// this many milliseconds; by default it may go on retransmitting for many minutes. A failure only
// warns, and the connection carries on with the system's default.
void WiFiTransportWorker::setUserTimeout(QTcpSocket* socket)
{
    const auto fd = socket->socketDescriptor();
    if (fd < 0)
        return;
    const unsigned timeout = wifi::userTimeoutMs;
    if (::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeout, sizeof timeout) != 0)
        qCWarning(wifiLog, "Cannot limit how long unacknowledged data may wait: %s", std::strerror(errno));
}

void WiFiTransportWorker::writeFrame(Conn& c, const Bytes& frame, bool counted)
{
    // The entry must exist before the write: the flush below can emit bytesWritten at once, and
    // onWritten then looks for a frame to charge the bytes to.
    c.unwritten.push_back(Frame { frame.size(), frame.size(), counted });
    c.socket->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    // Hand the bytes to the kernel now rather than on the next turn of the event loop: a
    // stroke or an ack should not wait for a poll.
    c.socket->flush();
}

// ---- start, stop, listener ----

void WiFiTransportWorker::start()
{
    if (m_running)
        return;
    // Set before the listener starts, because a failed listen calls scheduleRestart, which does
    // nothing while the worker is not running.
    m_running = true;
    setState(LinkState::searching);
    if (!m_tickTimer) {
        m_tickTimer = new QTimer(this);
        m_tickTimer->setTimerType(Qt::PreciseTimer);
        QObject::connect(m_tickTimer, &QTimer::timeout, this, [this] { tick(); });
    }
    // Deadlines and the send watchdog are checked once a second, so each can be overrun by up to
    // about a second.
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
    // The retry's single-shot timer is not cancelled. It reads this flag when it fires and returns
    // without restarting if it is still false.
    m_retryScheduled = false;
    teardown();
    setState(LinkState::idle);
}

// Unlike stop, this sets no state and empties the graveyard directly instead of relying on the
// queued flush, which needs a running event loop. No handler may still be using a record when it
// is called.
void WiFiTransportWorker::shutdown()
{
    m_running = false;
    teardown();
    flushGraveyard();
}

void WiFiTransportWorker::teardown()
{
    // A new generation marks advertising results still queued for the old listener as stale.
    ++m_generation;
    m_watchdog = {};
    m_reachedReady = false;
    m_connectedAt.reset();
    m_reliableReady = false;
    discard(m_live.get());
    discard(m_candidate.get());
    // Each discard takes the front record out of the list, which is what ends this loop. It
    // depends on closed records never staying in m_pending, since discard returns early for those.
    while (!m_pending.empty())
        discard(m_pending.front().get());
    if (m_listener) {
        m_listener->close();
        // Deleted later, because teardown also runs inside this server's own acceptError handler.
        m_listener->deleteLater();
        m_listener = nullptr;
        m_owner.m_listeningPort = 0;
    }
    if (m_advertising) {
        m_options.advertiser->withdraw();
        m_advertising = false;
    }
    if (m_browsing) {
        m_options.advertiser->stopBrowsing();
        m_browsing = false;
        m_browseResults.clear();
    }
    m_dialled.reset();
}

void WiFiTransportWorker::startListener()
{
    auto* server = new QTcpServer(this);
    const QHostAddress address = m_options.listenAddress.empty()
        ? QHostAddress(QHostAddress::Any)
        : QHostAddress(QString::fromStdString(m_options.listenAddress));
    if (!server->listen(address, m_options.port)) {
        log("wifi-host listener failed: " + server->errorString().toStdString(), QtCriticalMsg);
        delete server;
        // The failed state lasts until the retry fires and sets searching again.
        setState(LinkState::failed);
        scheduleRestart();
        return;
    }
    m_listener = server;
    // Read back from the server, because with port 0 the system picks a free port.
    m_owner.m_listeningPort = server->serverPort();
    QObject::connect(server, &QTcpServer::newConnection, this, [this, server] {
        // One signal may stand for several waiting sockets, so the queue is emptied each time.
        while (QTcpSocket* socket = server->nextPendingConnection())
            onInbound(socket);
    });
    QObject::connect(server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        if (!m_running || !m_listener)
            return;
        log("wifi-host listener failed: " + m_listener->errorString().toStdString(), QtCriticalMsg);
        teardown();
        setState(LinkState::failed);
        scheduleRestart();
    });

    // Only the standard port is advertised: another port is a deliberate setup of its own.
    if (!m_options.manualHost && m_options.port == LinkConstants::wifiPort) {
        m_advertising = true;
        const std::string name = WiFiTransport::localDeviceName();
        const std::string type = m_options.bonjourType;
        const std::uint64_t generation = m_generation;
        m_options.advertiser->publish(
            name, type, server->serverPort(), [this, generation, type](bool on, const std::string& detail) {
                // Whichever thread the advertiser reports from, the result is handled on this
                // object's thread, and it is ignored if a teardown has come in between.
                // Advertising is optional: a failure is logged and the listener stays open.
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, type, on, detail] {
                        if (generation != m_generation)
                            return;
                        if (on)
                            log("wifi-host advertising \"" + detail + "\" as " + type);
                        else
                            log("wifi-host advertising off (" + detail
                                + "); the listener still accepts connections");
                    },
                    Qt::QueuedConnection);
            });
    }
}

// Keeps at most one retry pending. The delay is m_reconnectDelay in seconds, rounded to
// milliseconds: the 10.0 set after a refusal becomes 10000 ms.
void WiFiTransportWorker::scheduleRestart()
{
    if (!m_running || m_retryScheduled)
        return;
    m_retryScheduled = true;
    const auto delay
        = std::chrono::milliseconds(static_cast<long long>(std::lround(m_reconnectDelay * 1000)));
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

// ---- inbound screening ----

void WiFiTransportWorker::onInbound(QTcpSocket* socket)
{
    if (!m_running) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    const std::string address = socket->peerAddress().toString().toStdString();
    // One address may not fill the waiting room: its own oldest makes way first.
    std::size_t fromAddress = 0;
    Conn* oldestOfAddress = nullptr;
    // The post-increment counts every match but stores only the first, which is the oldest. With
    // pending addresses A, B, A and a new A, the count ends at 2 and oldestOfAddress is the first
    // A.
    for (const auto& p : m_pending)
        if (p->address == address && fromAddress++ == 0)
            oldestOfAddress = p.get();
    // Either branch removes one record before adopt adds one, so a full list does not grow past
    // maxPending.
    if (fromAddress >= WiFiTransport::maxPendingPerAddress)
        discard(oldestOfAddress);
    else if (m_pending.size() >= WiFiTransport::maxPending)
        discard(m_pending.front().get());
    Conn* c = adopt(socket);
    c->address = address;
    // Bytes that came in before adopt connected readyRead may raise no further signal, so a read
    // is queued for them. The record can be discarded before it runs, hence the slot check.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, c] {
                if (slotOf(c) != Slot::none)
                    onReadable(c);
            },
            Qt::QueuedConnection);
}

// The slot is looked up again for every chunk, since handling one chunk can promote the
// connection. A reader returns false when the connection is closed or paused, and the rest then
// stays in the socket.
void WiFiTransportWorker::onReadable(Conn* c)
{
    while (!c->closed && !c->paused && c->socket && c->socket->bytesAvailable() > 0) {
        const qint64 got = c->socket->read(
            reinterpret_cast<char*>(m_readBuffer.data()), static_cast<qint64>(m_readBuffer.size()));
        if (got <= 0)
            break;
        // The span points into the buffer that all connections share and holds only until the next
        // read.
        const std::span<const std::uint8_t> bytes(m_readBuffer.data(), static_cast<std::size_t>(got));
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

// Screens a connection by its first whole message, which must be a hello of protocol version 1.
// Anything else is closed without a word, while a peer that peerAcceptance turns down is told so
// through reject. After that the connection becomes the candidate if there is a live one, and the
// live connection if not.
bool WiFiTransportWorker::readPending(Conn* c, std::span<const std::uint8_t> bytes)
{
    std::vector<LinkMessage> messages;
    try {
        messages = c->decoder.append(bytes);
    } catch (const FrameCodecError&) {
        discard(c);
        return false;
    }
    // A hello may arrive in pieces. Until it is whole the connection stays pending, and the
    // deadline in tick limits the wait.
    if (messages.empty())
        return true;
    const std::optional<HelloPayload> hello
        = messages.front().type == MessageType::hello ? decodeHello(messages.front()) : std::nullopt;
    if (!hello || hello->protocolVersion != 1) {
        discard(c);
        return false;
    }
    if (const auto acceptance = m_owner.peerAcceptance(); acceptance && !acceptance(*hello)) {
        reject(c);
        return false;
    }

    if (m_live) {
        // The live connection keeps the link until the session admits this newcomer, whether
        // its own handshake is done or still running: a hello never displaces it.
        if (m_candidate)
            discard(m_candidate.get());
        // The decoder keeps its hello-sized limit in this slot; send lifts it when the session
        // answers.
        m_candidate = take(c);
        c->helloPeer = hello->instanceID;
        c->lastHello = std::move(messages.front());
        c->helloDelivered = c->helloAnswered = false;
        log("wifi-host holding inbound connection until the session admits it");
        offerCandidateHello();
        for (std::size_t i = 1; i < messages.size(); ++i)
            if (!holdForCandidate(c, std::move(messages[i])))
                return false;
        return true;
    }

    // promote sets the unadmitted counters to zero, so the hello can only be counted after it.
    promote(take(c), hello->instanceID);
    ++c->unadmittedMessages;
    c->unadmittedBytes += messages.front().payload.size();
    m_owner.m_incoming.push(std::move(messages.front()));
    // What came with the hello counts against the bounds of a peer not yet admitted.
    for (std::size_t i = 1; i < messages.size(); ++i)
        c->backlog.push_back(std::move(messages[i]));
    return deliverLive(c);
}

// Adds first and checks afterwards, so the message that crosses a bound costs the candidate its
// connection. False tells the caller that c is closed and must not be read further.
bool WiFiTransportWorker::holdForCandidate(Conn* c, LinkMessage message)
{
    c->heldBytes += message.payload.size();
    c->held.push_back(std::move(message));
    if (c->held.size() > wifi::maxHeldMessages || c->heldBytes > wifi::maxHeldBytes) {
        discard(c);
        return false;
    }
    return true;
}

bool WiFiTransportWorker::readCandidate(Conn* c, std::span<const std::uint8_t> bytes)
{
    std::vector<LinkMessage> messages;
    try {
        messages = c->decoder.append(bytes);
    } catch (const FrameCodecError&) {
        discard(c);
        return false;
    }
    for (auto& message : messages) {
        if (message.type != MessageType::hello) {
            if (!holdForCandidate(c, std::move(message)))
                return false;
            continue;
        }
        const auto hello = decodeHello(message);
        const auto acceptance = m_owner.peerAcceptance();
        if (!hello || (acceptance && !acceptance(*hello))) {
            reject(c);
            return false;
        }
        // A later hello replaces the earlier one, peer ID included. With both flags cleared it can
        // be offered to the session again.
        c->helloPeer = hello->instanceID;
        c->lastHello = std::move(message);
        c->helloDelivered = c->helloAnswered = false;
        offerCandidateHello();
    }
    return true;
}

// The candidate's hello reaches the session only while the live connection is admitted: during
// the live one's handshake the session's handshake state belongs to it alone.
void WiFiTransportWorker::offerCandidateHello()
{
    // helloDelivered keeps one hello from going up twice, as this is called both for a new hello
    // and after an admission.
    if (!m_candidate || !m_candidate->lastHello || m_candidate->helloDelivered || !m_reliableReady)
        return;
    m_candidate->helloDelivered = true;
    m_candidateSpokeLast = true;
    // Not moved out: promoteCandidate may have to hand the same hello up again.
    m_owner.m_incoming.push(*m_candidate->lastHello);
}

// Makes c the live connection, resets what is tracked per live connection and closes the one it
// replaces. The newcomer always starts unadmitted, so a caller that already has the session's
// admission must set m_reliableReady afterwards.
void WiFiTransportWorker::promote(std::unique_ptr<Conn> c, const Uuid& peerID)
{
    std::unique_ptr<Conn> previous = std::move(m_live);
    m_watchdog = {};
    m_live = std::move(c);
    // A live connection may carry whole frames; what it may pile up before its admission is
    // bounded by the pause in readLive.
    m_live->decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    m_live->unadmittedMessages = m_live->unadmittedBytes = 0;
    m_live->paused = false;
    m_reliableReady = false;
    m_handshakePeerID = peerID;
    m_reachedReady = true;
    m_connectedAt = now();
    m_lastRxAt = now();
    m_lastTxAt.reset();
    log(std::string("wifi-host promoted inbound connection")
        + (previous ? ", replacing live connection" : ""));
    if (previous) {
        // A replaced connection leaves without a drop line.
        Conn* old = previous.get();
        // discard keeps a record for the graveyard only if it finds it in a slot, so the old one
        // is put in the pending list for a moment. Otherwise it would be freed at the end of this
        // block, while a read loop may still be looking at it.
        m_pending.push_back(std::move(previous));
        discard(old);
    }
    setState(LinkState::connected);
}

void WiFiTransportWorker::reject(Conn* c)
{
    log("wifi-" + roleText(m_role) + " rejecting connection: pairing token not accepted, closing");
    // Asked before take, which empties the slot.
    const bool wasLive = slotOf(c) == Slot::live;
    auto owned = take(c);
    if (!owned)
        return;
    LinkMessage refusal;
    refusal.type = MessageType::pairingRejected;
    refusal.tSender = now();
    refusal.payload = Bytes { '{', '}' };
    const Bytes frame = FrameCodec::encode(refusal);
    // The socket closes itself once the refusal is on its way; only our handlers leave now.
    QTcpSocket* socket = owned->socket;
    QObject::disconnect(socket, nullptr, this, nullptr);
    owned->socket = nullptr;
    owned->closed = true;
    socket->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    // From here the socket must delete itself, since its record no longer points to it. The
    // connection is made before disconnectFromHost, which can emit disconnected at once if nothing
    // is left to write.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    m_graveyard.push_back(std::move(owned));
    QMetaObject::invokeMethod(
        this, [this] { flushGraveyard(); }, Qt::QueuedConnection);
    // Losing the live connection counts as a drop and changes the link's state; refusing a pending
    // one or a candidate does neither.
    if (wasLive) {
        log(wifiDropLine({ m_role, "closed", std::nullopt, m_connectedAt, m_lastRxAt, m_lastTxAt,
                             m_owner.m_rxBytes.load(), m_owner.m_txBytes.load() },
                now()),
            QtCriticalMsg);
        connectionDropped();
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
    // New messages queue behind what is already there. The backlog can still hold some when
    // markReliableReady has lifted a pause and its queued delivery has not run yet.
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
        // The bounds are checked before a message is taken, so the last one let through may pass
        // the byte bound. With a bound of 100, payloads of 90 and 50 both go up, making 140, and
        // the next one waits.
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
            const auto acceptance = m_owner.peerAcceptance();
            if (!hello || (acceptance && !acceptance(*hello))) {
                reject(c);
                return false;
            }
            m_handshakePeerID = hello->instanceID;
            // The live peer has spoken last now, so send gives the session's hello or refusal to
            // it and not to a waiting candidate.
            m_candidateSpokeLast = false;
        } else if (m_role == LinkRole::client && message.type == MessageType::pairingRejected) {
            // Both values must be set before dropLive, because connectionDropped reads them. A
            // refusal at time 50 sets the limit to 60, so the cached endpoint is not redialled at
            // once and the next attempt waits ten seconds.
            m_reconnectDelay = 10.0;
            m_reconnectNotBefore = now() + 10.0;
            m_owner.m_incoming.push(std::move(message));
            dropLive("pairing-rejected-by-host", std::nullopt);
            return false;
        } else if (m_role == LinkRole::client && message.type == MessageType::hello) {
            // A hello from the host ends the back-off: the configured delay returns, and minus
            // infinity lets any time pass the redial check.
            m_reconnectDelay = m_options.reconnectDelay;
            m_reconnectNotBefore = -std::numeric_limits<double>::infinity();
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
    // Reading may have closed the record through a frame error or a refusal, and its end has then
    // been dealt with.
    if (c->closed)
        return;
    // Only the live connection's end is reported; the others leave without a drop line or a change
    // of state.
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

// Charges the written bytes to the queued frames, oldest first. With frames of 100 and 50 bytes, a
// report of 120 completes the first and leaves 30 of the second outstanding.
void WiFiTransportWorker::onWritten(Conn* c, qint64 bytes)
{
    auto left = static_cast<std::size_t>(std::max<qint64>(bytes, 0));
    const bool live = slotOf(c) == Slot::live;
    while (left > 0 && !c->unwritten.empty()) {
        Frame& frame = c->unwritten.front();
        const std::size_t part = std::min(left, frame.remaining);
        frame.remaining -= part;
        left -= part;
        if (frame.remaining > 0)
            break;
        // A frame counts once it is complete, at its full size, and only if its connection is live
        // at that moment.
        if (live && frame.counted) {
            m_watchdog.recordWritten(now());
            m_owner.m_txBytes += frame.size;
            m_lastTxAt = now();
        }
        c->unwritten.pop_front();
    }
}

void WiFiTransportWorker::dropLive(const std::string& reason, std::optional<std::string> error)
{
    // Logged first, because connectionDropped may promote a candidate, which overwrites the times
    // reported here.
    log(wifiDropLine({ m_role, reason, std::move(error), m_connectedAt, m_lastRxAt, m_lastTxAt,
                         m_owner.m_rxBytes.load(), m_owner.m_txBytes.load() },
            now()),
        QtCriticalMsg);
    discard(m_live.get());
    connectionDropped();
}

void WiFiTransportWorker::connectionDropped()
{
    // Saved before the reset below, since the client's choice of how to come back depends on it.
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
    m_dialled.reset();
    // The client has three ways back. While browsing it dials the first result after the delay;
    // otherwise it redials the cached endpoint at once, if the link had been up and no refusal
    // forbids it; failing that, it reports failure and restarts after the delay.
    if (m_browsing) {
        setState(LinkState::searching);
        const std::uint64_t browse = m_browseGeneration;
        const auto delay
            = std::chrono::milliseconds(static_cast<long long>(std::lround(m_reconnectDelay * 1000)));
        // The results are looked up when the timer fires, not now, and a newer browse generation
        // makes it do nothing.
        QTimer::singleShot(delay, this, [this, browse] {
            if (m_browsing && browse == m_browseGeneration && !m_browseResults.empty())
                redial(m_browseResults.front());
        });
    } else if (wasReady && m_lastEndpoint && now() >= m_reconnectNotBefore) {
        log("wifi-client redialing cached endpoint " + m_lastEndpoint->text());
        redial(*m_lastEndpoint);
    } else {
        setState(LinkState::failed);
        scheduleRestart();
    }
}

// ---- sending and admission ----

void WiFiTransportWorker::send(LinkMessage message)
{
    if (!m_running)
        return;
    // The session answers the hello it saw last: when that came from the waiting candidate,
    // hellos and refusals go to the candidate.
    if (m_candidate && m_candidateSpokeLast
        && (message.type == MessageType::hello || message.type == MessageType::pairingRejected)) {
        // In a handshake with the session now: its answer may bring frames of any size.
        m_candidate->helloAnswered = true;
        m_candidate->decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
        // Not counted, because the watchdog and the byte totals follow the live connection only
        // and no recordQueued was made for this frame.
        writeFrame(*m_candidate, FrameCodec::encode(message), false);
        return;
    }
    if (!m_live || m_owner.state() != LinkState::connected)
        return;
    // Before admission only unsequenced types pass. A sequenced message is dropped here, not kept
    // for later.
    if (!isUnsequenced(message.type) && !m_reliableReady)
        return;
    const Bytes frame = FrameCodec::encode(message);
    // Recorded before the write, since flushing inside writeFrame may already report the frame as
    // written.
    m_watchdog.recordQueued(now());
    writeFrame(*m_live, frame, true);
}

// Takes the session's admission of peerID. A candidate with that ID whose hello the session has
// received replaces the live connection; otherwise the live one is admitted, provided its latest
// hello named the same peer. An ID that matches neither changes nothing.
void WiFiTransportWorker::markReliableReady(const Uuid& peerID)
{
    if (!m_running)
        return;
    if (m_candidate && m_candidate->helloDelivered && m_candidate->helloPeer == peerID) {
        promoteCandidate(false);
        // Has to follow the promotion, which sets it to false.
        m_reliableReady = true;
        return;
    }
    if (m_owner.state() == LinkState::connected && m_live && m_handshakePeerID == peerID) {
        m_reliableReady = true;
        offerCandidateHello();
        // Resumes in order: first the backlog, then the bytes still in the socket. The call is
        // queued, so it checks again that this connection is still the live one.
        if (m_live->paused) {
            m_live->paused = false;
            Conn* live = m_live.get();
            QMetaObject::invokeMethod(
                this,
                [this, live] {
                    if (slotOf(live) == Slot::live && deliverLive(live))
                        onReadable(live);
                },
                Qt::QueuedConnection);
        }
    }
}

// `afterDrop`: the live connection is gone and the candidate takes its place unadmitted. A hello
// of it that the session never answered (it was held back, or ignored while the live tablet
// was proven) is handed up again, so the session hears it as the new live connection's.
void WiFiTransportWorker::promoteCandidate(bool afterDrop)
{
    std::unique_ptr<Conn> candidate = std::move(m_candidate);
    // Taken out before promote receives the record, so that the held messages can follow the
    // hello.
    std::vector<LinkMessage> held = std::move(candidate->held);
    candidate->held.clear();
    candidate->heldBytes = 0;
    std::optional<LinkMessage> hello;
    if (afterDrop && candidate->lastHello && !candidate->helloAnswered)
        hello = std::move(candidate->lastHello);
    m_candidateSpokeLast = false;
    const Uuid peerID = candidate->helloPeer.value_or(Uuid::random());
    promote(std::move(candidate), peerID);
    if (hello)
        m_owner.m_incoming.push(std::move(*hello));
    // holdForCandidate has already bounded these. They go up in order of arrival, ahead of
    // anything read from the socket later.
    for (auto& message : held)
        m_owner.m_incoming.push(std::move(message));
}

// Refuses the connection whose hello reached the session last, which is the one the session is
// answering.
void WiFiTransportWorker::rejectInbound()
{
    if (m_candidate && m_candidateSpokeLast)
        reject(m_candidate.get());
    else if (m_live)
        reject(m_live.get());
}

void WiFiTransportWorker::tick()
{
    if (!m_running)
        return;
    const double t = now();
    // A live connection the session has not admitted in time makes way (for a waiting
    // candidate, say): a peer that said hello and went quiet must not hold the link.
    if (m_role == LinkRole::host && m_live && !m_reliableReady && m_connectedAt
        && t - *m_connectedAt >= WiFiTransport::helloDeadlineSeconds)
        dropLive("not-admitted", std::nullopt);
    // Connections that never proved themselves, or were never admitted, make way.
    std::vector<Conn*> expired;
    // Collected first and discarded afterwards, because discard erases from m_pending and would
    // invalidate this loop.
    for (const auto& p : m_pending)
        if (t - p->openedAt >= WiFiTransport::helloDeadlineSeconds)
            expired.push_back(p.get());
    // The age counts from when the socket was adopted. A candidate that the drop above has just
    // promoted is no longer in this slot and has a fresh deadline from m_connectedAt.
    if (m_candidate && t - m_candidate->openedAt >= WiFiTransport::helloDeadlineSeconds)
        expired.push_back(m_candidate.get());
    for (Conn* c : expired)
        discard(c);

    if (!m_live)
        return;
    const auto stalled = m_watchdog.stalledSeconds(t);
    if (!stalled || *stalled < LinkSendWatchdog::wedgedAfterSeconds)
        return;
    // Used for the log line only; it reads 0 when no provider is set.
    const int window = m_windowProvider ? m_windowProvider() : 0;
    log("Link send wedged queue=" + std::to_string(m_watchdog.pendingCount)
            + " window=" + std::to_string(window) + "/8 lastWrite=" + oneDecimal(*stalled) + "s",
        QtCriticalMsg);
    dropLive("send-wedged", std::nullopt);
}

} // namespace glyphory
