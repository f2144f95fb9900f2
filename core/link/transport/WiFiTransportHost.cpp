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
    const std::string port = std::to_string(server->serverPort());
    if (!m_options.manualHost && m_options.port == LinkConstants::wifiPort) {
        m_advertising = true;
        const std::string name = WiFiTransport::localDeviceName();
        const std::string type = m_options.bonjourType;
        const std::uint64_t generation = m_generation;
        m_options.advertiser->publish(name, type, server->serverPort(),
            [this, generation, type, port](bool on, const std::string& detail) {
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, type, port, on, detail] {
                        if (generation != m_generation)
                            return;
                        if (on)
                            log("wifi-host advertising " + type + " on port " + port + " as \"" + detail
                                + "\"");
                        else
                            log("wifi-host advertising off (" + detail
                                + "); the listener still accepts connections on port " + port);
                    },
                    Qt::QueuedConnection);
            });
    } else {
        log("wifi-host advertising off (port " + port + " is not the standard port "
            + std::to_string(LinkConstants::wifiPort) + "); the listener accepts connections dialled to it");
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
        reject(c, m_owner.refusalBody(*hello));
        return false;
    }

    if (verdict == wifi::FirstHelloVerdict::holdAsCandidate) {
        // One candidate at a time: the one before it is answered, not left to time out.
        if (m_candidate)
            reject(m_candidate.get(), Bytes { '{', '}' });
        m_candidate = take(c);
        c->helloPeer = hello->instanceID;
        c->lastHello = messages.front();
        c->offered = false;
        log("wifi-host holding inbound connection until the session admits it");
        for (std::size_t i = 1; i < messages.size(); ++i)
            if (!holdForCandidate(c, std::move(messages[i])))
                return false;
        offerCandidateHello();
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

bool WiFiTransportWorker::forwardFromCandidate(Conn* c, LinkMessage message)
{
    ++c->unadmittedMessages;
    c->unadmittedBytes += message.payload.size();
    if (c->unadmittedMessages > wifi::maxHeldMessages || c->unadmittedBytes > wifi::maxHeldBytes) {
        discard(c);
        return false;
    }
    pushCandidateEvent({ WiFiTransport::CandidateEvent::Kind::message, c->id, std::move(message) });
    return true;
}

void WiFiTransportWorker::pushCandidateEvent(WiFiTransport::CandidateEvent event)
{
    m_owner.m_candidateEvents.push(std::move(event));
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
        if (message.type == MessageType::hello) {
            const auto hello = decodeHello(message);
            if (!wifi::acceptsLaterHello(hello, m_owner.peerAcceptance())) {
                reject(c, hello ? m_owner.refusalBody(*hello) : Bytes { '{', '}' });
                return false;
            }
            c->helloPeer = hello->instanceID;
            c->lastHello = message;
        }
        if (c->offered) {
            if (!forwardFromCandidate(c, std::move(message)))
                return false;
        } else if (message.type != MessageType::hello && !holdForCandidate(c, std::move(message))) {
            return false;
        }
    }
    return true;
}

// The candidate reaches the session only while the live connection is admitted: during the live
// one's handshake the session's handshake state belongs to it alone. From then on the session
// hears the candidate's messages as they come: its last hello, what it held, and the rest.
void WiFiTransportWorker::offerCandidateHello()
{
    if (!m_candidate || !m_candidate->lastHello || m_candidate->offered || !m_reliableReady)
        return;
    Conn* c = m_candidate.get();
    c->offered = true;
    c->unadmittedMessages = c->unadmittedBytes = 0;
    std::vector<LinkMessage> held = std::move(c->held);
    c->held.clear();
    c->heldBytes = 0;
    if (!forwardFromCandidate(c, *c->lastHello))
        return;
    for (auto& message : held)
        if (!forwardFromCandidate(c, std::move(message)))
            return;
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
    m_awaitingSessionKeys = false;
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

void WiFiTransportWorker::reject(Conn* c, const Bytes& body)
{
    log("wifi-" + roleText(m_role) + " rejecting connection: pairing token not accepted, closing");
    const bool wasLive = slotOf(c) == Slot::live;
    auto owned = take(c);
    if (!owned)
        return;
    LinkMessage refusal;
    refusal.type = MessageType::pairingRejected;
    refusal.tSender = now();
    refusal.payload = body;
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
    facts.liveConnected = m_owner.state() == LinkState::connected && m_live;
    facts.livePeer = m_handshakePeerID;
    const auto verdict = wifi::admission(peerID, facts);
    if (verdict == wifi::AdmissionVerdict::admitLive) {
        m_reliableReady = true;
        m_awaitingSessionKeys = false;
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

// The candidate replaces the live connection: admitted by the session, or (`afterDrop`) because
// the live connection is gone. The session learns it in order with everything else the
// transport reports; a candidate it never heard has its hello (and what it held) handed up as
// the new live connection's, so the session answers it there.
void WiFiTransportWorker::promoteCandidate(bool afterDrop)
{
    std::unique_ptr<Conn> candidate = std::move(m_candidate);
    std::vector<LinkMessage> held = std::move(candidate->held);
    candidate->held.clear();
    candidate->heldBytes = 0;
    std::optional<LinkMessage> hello;
    const bool offered = candidate->offered;
    if (offered)
        pushCandidateEvent(
            { WiFiTransport::CandidateEvent::Kind::promoted, candidate->id, LinkMessage {}, afterDrop });
    else if (candidate->lastHello)
        hello = std::move(candidate->lastHello);
    // In a handshake with the session now: it may bring frames of any size.
    candidate->decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    const Uuid peerID = candidate->helloPeer.value_or(Uuid::random());
    promote(std::move(candidate), peerID);
    // The session began with it apart, under keys the frame filter does not hold yet.
    m_awaitingSessionKeys = offered;
    publishDirect();
    if (hello)
        m_owner.m_incoming.push(std::move(*hello));
    for (auto& message : held)
        m_owner.m_incoming.push(std::move(message));
}

void WiFiTransportWorker::rejectInbound(const Bytes& body)
{
    if (m_live)
        reject(m_live.get(), body);
}

void WiFiTransportWorker::sendToCandidate(
    std::uint64_t connection, const LinkMessage& message, LinkCipher* cipher)
{
    if (!m_running)
        return;
    Conn* target = nullptr;
    if (m_candidate && m_candidate->id == connection)
        target = m_candidate.get();
    else if (m_live && m_live->id == connection)
        target = m_live.get();
    if (!target || !encodeFrame(message, cipher))
        return;
    // In a handshake with the session now: its answer may bring frames of any size.
    target->decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    const bool counted = target == m_live.get();
    if (counted && message.type == MessageType::hello)
        m_awaitingSessionKeys = false;
    if (counted)
        m_watchdog.recordQueued(now());
    writeFrame(
        *target, std::span<const std::uint8_t>(m_frame.data(), wifi::frameBytes(message, cipher)), counted);
}

void WiFiTransportWorker::admitCandidate(std::uint64_t connection)
{
    if (!m_running || !m_candidate || m_candidate->id != connection)
        return;
    promoteCandidate(false);
}

void WiFiTransportWorker::rejectCandidate(std::uint64_t connection, const Bytes& body)
{
    if (m_candidate && m_candidate->id == connection)
        reject(m_candidate.get(), body);
    else if (m_live && m_live->id == connection)
        reject(m_live.get(), body);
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
    // A candidate said hello and is owed an answer; the others never did.
    for (const std::uint64_t id :
        wifi::expired(facts(), t, WiFiTransport::helloDeadlineSeconds).connections) {
        Conn* c = byId(id);
        if (c && c == m_candidate.get())
            reject(c, Bytes { '{', '}' });
        else
            discard(c);
    }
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
