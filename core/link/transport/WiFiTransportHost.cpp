// The host role of the Wi-Fi transport's worker: the listener, and carrying out what screening
// decides for inbound connections (waiting aside, the candidate, promotion, refusal).
// Shared connection handling is in WiFiTransportWorker.cpp, the client role in
// WiFiTransportClient.cpp.

#include "core/link/transport/WiFiTransportWorker.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace glyphory {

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
    Conn* c = adopt(socket);
    execute(m_screening.arrived(c->id, address, now()));
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, c] {
                if (byId(c->id) == c)
                    onReadable(c);
            },
            Qt::QueuedConnection);
}

// Carries out screening's decisions, in order.
void WiFiTransportWorker::execute(wifi::ScreeningActions actions)
{
    using Kind = wifi::ScreeningAction::Kind;
    using Event = WiFiTransport::CandidateEvent;
    for (auto& action : actions) {
        switch (action.kind) {
        case Kind::close:
            discard(byId(action.id));
            break;
        case Kind::refuse:
            if (Conn* c = byId(action.id))
                reject(c, action.hello ? m_owner.refusalBody(*action.hello) : Bytes { '{', '}' });
            break;
        case Kind::deliver:
            m_owner.m_incoming.push(std::move(action.message));
            break;
        case Kind::offer:
            m_owner.m_candidateEvents.push({ Event::Kind::message, action.id, std::move(action.message) });
            break;
        case Kind::candidateGone:
            m_owner.m_candidateEvents.push({ Event::Kind::gone, action.id, LinkMessage {} });
            break;
        case Kind::candidatePromoted:
            m_owner.m_candidateEvents.push(
                { Event::Kind::promoted, action.id, LinkMessage {}, action.afterDrop });
            break;
        case Kind::holding:
            log("wifi-host holding inbound connection until the session admits it");
            break;
        case Kind::goLive:
            goLive(action.id);
            break;
        case Kind::resume:
            QMetaObject::invokeMethod(
                this,
                [this, id = action.id] {
                    if (m_live && m_live->id == id)
                        onReadable(m_live.get());
                },
                Qt::QueuedConnection);
            break;
        }
    }
}

// Connection `id` (screening has made it live) replaces the live connection.
void WiFiTransportWorker::goLive(std::uint64_t id)
{
    auto it = std::find_if(m_waiting.begin(), m_waiting.end(), [id](const auto& w) { return w->id == id; });
    if (it == m_waiting.end())
        return;
    withdrawDirect();
    std::unique_ptr<Conn> previous = std::move(m_live);
    m_live = std::move(*it);
    m_waiting.erase(it);
    m_watchdog = {};
    // A live connection may carry whole frames; what it may pile up before its admission is
    // bounded by screening.
    m_live->decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    m_reachedReady = true;
    m_connectedAt = now();
    m_lastRxAt = now();
    m_lastTxAt.reset();
    log(std::string("wifi-host promoted inbound connection")
        + (previous ? ", replacing live connection" : ""));
    if (previous) {
        // A replaced connection leaves without a drop line.
        previous->abort(this);
        bury(std::move(previous));
    }
    setState(LinkState::connected);
}

void WiFiTransportWorker::reject(Conn* c, const Bytes& body)
{
    log("wifi-" + roleText(m_role) + " rejecting connection: pairing token not accepted, closing");
    const bool wasLive = m_live.get() == c;
    auto owned = take(c);
    if (!owned)
        return;
    // The socket closes itself once the refusal is on its way; only our handlers leave now.
    owned->refuse(body, now(), this);
    bury(std::move(owned));
    if (wasLive) {
        log(wifiDropLine({ m_role, "closed", std::nullopt, m_connectedAt, m_lastRxAt, m_lastTxAt,
                             m_owner.m_rxBytes.load(), m_owner.m_txBytes.load() },
                now()),
            QtCriticalMsg);
        connectionDropped();
    }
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
    if (m_screening.candidateId() == connection || (m_live && m_live->id == connection))
        target = byId(connection);
    if (!target)
        return;
    // In a handshake with the session now: its answer may bring frames of any size.
    target->decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    const bool counted = target == m_live.get();
    if (counted && message.type == MessageType::hello)
        m_screening.keysSettled();
    if (counted)
        m_watchdog.recordQueued(now());
    sendOn(*target, message, cipher, counted);
}

void WiFiTransportWorker::admitCandidate(std::uint64_t connection)
{
    if (!m_running)
        return;
    execute(m_screening.promoteCandidate(connection, false, now()));
    publishDirect();
}

void WiFiTransportWorker::rejectCandidate(std::uint64_t connection, const Bytes& body)
{
    if (m_screening.candidateId() == connection || (m_live && m_live->id == connection))
        reject(byId(connection), body);
}

} // namespace glyphory
