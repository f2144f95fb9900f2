// The host role of the Wi-Fi transport's worker: carrying out what screening decides for inbound
// connections (waiting aside, the candidate, promotion, refusal). Shared connection handling is
// in WiFiTransportWorker.cpp, the client role in WiFiTransportClient.cpp.

#include "core/link/transport/WiFiTransportWorker.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace glyphory {

using wifi::roleText;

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
        readLater(c);
}

void WiFiTransportWorker::readLater(Conn* c)
{
    QMetaObject::invokeMethod(
        this,
        [this, c] {
            if (m_conns.byId(c->id) == c)
                onReadable(c);
        },
        Qt::QueuedConnection);
}

// Carries out screening's decisions, in order.
void WiFiTransportWorker::execute(wifi::ScreeningActions actions)
{
    using Kind = wifi::ScreeningAction::Kind;
    for (auto& action : actions) {
        Conn* c = m_conns.byId(action.id);
        switch (action.kind) {
        case Kind::close:
            discard(c);
            break;
        case Kind::refuse:
            if (c)
                reject(c, action.hello ? m_owner.refusalBody(*action.hello) : Bytes { '{', '}' });
            break;
        case Kind::deliver:
            m_owner.m_incoming.push(std::move(action.message));
            break;
        case Kind::candidate:
            m_owner.m_candidateEvents.push(std::move(action.event));
            break;
        case Kind::holding:
            log("wifi-host holding inbound connection until the session admits it");
            break;
        case Kind::goLive: {
            const bool replacing = live() != nullptr;
            withdrawDirect();
            if (!(c = m_conns.makeLive(action.id)))
                break;
            c->becameLive(now(), m_owner.m_rxBytes, m_owner.m_txBytes);
            log(std::string("wifi-host promoted inbound connection")
                + (replacing ? ", replacing live connection" : ""));
            setState(LinkState::connected);
            break;
        }
        case Kind::resume:
            if (c)
                readLater(c);
            break;
        }
    }
}

void WiFiTransportWorker::reject(Conn* c, const Bytes& body)
{
    log("wifi-" + roleText(m_role) + " rejecting connection: pairing token not accepted, closing");
    if (live() == c) {
        dropLive("closed", std::nullopt, &body);
        return;
    }
    // The socket closes itself once the refusal is on its way; only our handlers leave now.
    auto owned = take(c);
    if (owned)
        owned->refuse(body, now(), this);
    m_conns.bury(std::move(owned));
}

void WiFiTransportWorker::rejectInbound(const Bytes& body)
{
    if (live())
        reject(live(), body);
}

void WiFiTransportWorker::sendToCandidate(
    std::uint64_t connection, const LinkMessage& message, LinkCipher* cipher)
{
    Conn* target = m_conns.byId(connection);
    if (!m_running || !target || (m_screening.candidateId() != connection && target != live()))
        return;
    // In a handshake with the session now: its answer may bring frames of any size.
    target->decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    const bool counted = target == live();
    if (counted && message.type == MessageType::hello)
        m_screening.keysSettled();
    if (counted)
        target->watchdog.recordQueued(now());
    sendOn(*target, message, cipher, counted);
}

void WiFiTransportWorker::admitCandidate(std::uint64_t connection)
{
    // Going live publishes the direct route, closed until the session's keys are in place.
    if (m_running)
        execute(m_screening.promoteCandidate(connection, false, now()));
}

void WiFiTransportWorker::rejectCandidate(std::uint64_t connection, const Bytes& body)
{
    Conn* target = m_conns.byId(connection);
    if (target && (m_screening.candidateId() == connection || target == live()))
        reject(target, body);
}

} // namespace glyphory
