// The host role of the Wi-Fi transport's worker: the listener, and the screening of inbound
// connections (waiting aside, the candidate, promotion, refusal) until the session admits one.
// Shared connection handling is in WiFiTransportWorker.cpp, the client role in
// WiFiTransportClient.cpp.

#include "core/link/transport/WiFiTransportWorker.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace glyphory {

using wifi::decodeHello;
using wifi::roleText;

void WiFiTransportWorker::startListener()
{
    auto* server = new QTcpServer(this);
    const QHostAddress address = m_options.listenAddress.empty()
        ? QHostAddress(QHostAddress::Any)
        : QHostAddress(QString::fromStdString(m_options.listenAddress));
    if (!server->listen(address, m_options.port)) {
        log("wifi-host listener failed: " + server->errorString().toStdString(), QtCriticalMsg);
        delete server;
        setState(LinkState::failed);
        scheduleRestart();
        return;
    }
    m_listener = server;
    m_owner.m_listeningPort = server->serverPort();
    QObject::connect(server, &QTcpServer::newConnection, this, [this, server] {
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
    for (const auto& p : m_pending)
        if (p->address == address && fromAddress++ == 0)
            oldestOfAddress = p.get();
    if (fromAddress >= WiFiTransport::maxPendingPerAddress)
        discard(oldestOfAddress);
    else if (m_pending.size() >= WiFiTransport::maxPending)
        discard(m_pending.front().get());
    Conn* c = adopt(socket);
    c->address = address;
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, c] {
                if (slotOf(c) != Slot::none)
                    onReadable(c);
            },
            Qt::QueuedConnection);
}

bool WiFiTransportWorker::readPending(Conn* c, std::span<const std::uint8_t> bytes)
{
    std::vector<LinkMessage> messages;
    try {
        messages = c->decoder.append(bytes);
    } catch (const FrameCodecError&) {
        discard(c);
        return false;
    }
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

    promote(take(c), hello->instanceID);
    ++c->unadmittedMessages;
    c->unadmittedBytes += messages.front().payload.size();
    m_owner.m_incoming.push(std::move(messages.front()));
    // What came with the hello counts against the bounds of a peer not yet admitted.
    for (std::size_t i = 1; i < messages.size(); ++i)
        c->backlog.push_back(std::move(messages[i]));
    return deliverLive(c);
}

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
    if (!m_candidate || !m_candidate->lastHello || m_candidate->helloDelivered || !m_reliableReady)
        return;
    m_candidate->helloDelivered = true;
    m_candidateSpokeLast = true;
    m_owner.m_incoming.push(*m_candidate->lastHello);
}

void WiFiTransportWorker::promote(std::unique_ptr<Conn> c, const Uuid& peerID)
{
    withdrawDirect();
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
        m_pending.push_back(std::move(previous));
        discard(old);
    }
    setState(LinkState::connected);
}

void WiFiTransportWorker::reject(Conn* c)
{
    log("wifi-" + roleText(m_role) + " rejecting connection: pairing token not accepted, closing");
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
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    m_graveyard.push_back(std::move(owned));
    QMetaObject::invokeMethod(
        this, [this] { flushGraveyard(); }, Qt::QueuedConnection);
    if (wasLive) {
        log(wifiDropLine({ m_role, "closed", std::nullopt, m_connectedAt, m_lastRxAt, m_lastTxAt,
                             m_owner.m_rxBytes.load(), m_owner.m_txBytes.load() },
                now()),
            QtCriticalMsg);
        connectionDropped();
    }
}

void WiFiTransportWorker::markReliableReady(const Uuid& peerID)
{
    if (!m_running)
        return;
    if (m_candidate && m_candidate->helloDelivered && m_candidate->helloPeer == peerID) {
        promoteCandidate(false);
        m_reliableReady = true;
        return;
    }
    if (m_owner.state() == LinkState::connected && m_live && m_handshakePeerID == peerID) {
        m_reliableReady = true;
        offerCandidateHello();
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
    for (auto& message : held)
        m_owner.m_incoming.push(std::move(message));
}

void WiFiTransportWorker::rejectInbound()
{
    if (m_candidate && m_candidateSpokeLast)
        reject(m_candidate.get());
    else if (m_live)
        reject(m_live.get());
}

// Connections that did not prove themselves in time make way: a live one the session has not
// admitted (for a waiting candidate, say: a peer that said hello and went quiet must not hold
// the link), then waiting ones that never said hello or were never admitted.
void WiFiTransportWorker::expireUnproven(double t)
{
    if (m_live && !m_reliableReady && m_connectedAt
        && t - *m_connectedAt >= WiFiTransport::helloDeadlineSeconds)
        dropLive("not-admitted", std::nullopt);
    std::vector<Conn*> expired;
    for (const auto& p : m_pending)
        if (t - p->openedAt >= WiFiTransport::helloDeadlineSeconds)
            expired.push_back(p.get());
    if (m_candidate && t - m_candidate->openedAt >= WiFiTransport::helloDeadlineSeconds)
        expired.push_back(m_candidate.get());
    for (Conn* c : expired)
        discard(c);
}

} // namespace glyphory
