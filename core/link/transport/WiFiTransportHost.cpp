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
    if (const auto loser
        = wifi::makeWay(waiting(), address, WiFiTransport::maxPending, WiFiTransport::maxPendingPerAddress))
        discard(byId(*loser));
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
    const auto verdict
        = wifi::screenFirstHello(messages.front(), hello, m_owner.peerAcceptance(), m_live != nullptr);
    if (verdict == wifi::FirstHelloVerdict::close) {
        discard(c);
        return false;
    }
    if (verdict == wifi::FirstHelloVerdict::refuse) {
        reject(c);
        return false;
    }

    if (verdict == wifi::FirstHelloVerdict::holdAsCandidate) {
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
        if (!wifi::acceptsLaterHello(hello, m_owner.peerAcceptance())) {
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
    wifi::AdmissionFacts facts;
    if (m_candidate) {
        facts.candidatePeer = m_candidate->helloPeer;
        facts.candidateHelloDelivered = m_candidate->helloDelivered;
    }
    facts.liveConnected = m_owner.state() == LinkState::connected && m_live;
    facts.livePeer = m_handshakePeerID;
    const auto verdict = wifi::admission(peerID, facts);
    if (verdict == wifi::AdmissionVerdict::promoteCandidate) {
        promoteCandidate(false);
        m_reliableReady = true;
        return;
    }
    if (verdict == wifi::AdmissionVerdict::admitLive) {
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
    switch (wifi::refusalTarget(m_candidate != nullptr, m_candidateSpokeLast, m_live != nullptr)) {
    case wifi::RefusalTarget::candidate:
        reject(m_candidate.get());
        break;
    case wifi::RefusalTarget::live:
        reject(m_live.get());
        break;
    case wifi::RefusalTarget::none:
        break;
    }
}

// Connections that did not prove themselves in time make way: a live one the session has not
// admitted, then waiting ones that never said hello or were never admitted.
void WiFiTransportWorker::expireUnproven(double t)
{
    const auto facts = [this] {
        wifi::ExpiryFacts f;
        if (m_live)
            f.liveConnectedAt = m_connectedAt;
        f.liveAdmitted = m_reliableReady;
        f.waiting = waiting();
        if (m_candidate)
            f.candidate
                = wifi::WaitingConnection { m_candidate->id, m_candidate->address, m_candidate->openedAt };
        return f;
    };
    if (wifi::expired(facts(), t, WiFiTransport::helloDeadlineSeconds).live)
        dropLive("not-admitted", std::nullopt);
    // Asked again after the drop: a candidate it promoted is live now and has a fresh start.
    for (const std::uint64_t id : wifi::expired(facts(), t, WiFiTransport::helloDeadlineSeconds).connections)
        discard(byId(id));
}

std::vector<wifi::WaitingConnection> WiFiTransportWorker::waiting() const
{
    std::vector<wifi::WaitingConnection> out;
    out.reserve(m_pending.size());
    for (const auto& p : m_pending)
        out.push_back({ p->id, p->address, p->openedAt });
    return out;
}

WiFiTransportWorker::Conn* WiFiTransportWorker::byId(std::uint64_t id) const
{
    if (m_live && m_live->id == id)
        return m_live.get();
    if (m_candidate && m_candidate->id == id)
        return m_candidate.get();
    for (const auto& p : m_pending)
        if (p->id == id)
            return p.get();
    return nullptr;
}

} // namespace glyphory
