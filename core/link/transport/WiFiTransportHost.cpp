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
    using Event = WiFiTransport::CandidateEvent::Kind;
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
        case Kind::offer:
        case Kind::candidateGone:
        case Kind::candidatePromoted: {
            const Event event = action.kind == Kind::offer ? Event::message
                : action.kind == Kind::candidateGone       ? Event::gone
                                                           : Event::promoted;
            m_owner.m_candidateEvents.push({ event, action.id, std::move(action.message), action.afterDrop });
            break;
        }
        case Kind::holding:
            log("wifi-host holding inbound connection until the session admits it");
            break;
        case Kind::goLive: {
            const bool replacing = live() != nullptr;
            if (!(c = m_conns.makeLive(action.id)))
                break;
            // A live connection may carry whole frames; screening bounds what it may pile up
            // before its admission.
            c->decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
            c->ready = true;
            c->connectedAt = c->lastRxAt = now();
            log(std::string("wifi-host promoted inbound connection")
                + (replacing ? ", replacing live connection" : ""));
            setState(LinkState::connected);
            break;
        }
        case Kind::resume:
            if (c)
                QMetaObject::invokeMethod(
                    this,
                    [this, c] {
                        if (live() == c)
                            onReadable(c);
                    },
                    Qt::QueuedConnection);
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
    if (!m_running)
        return;
    execute(m_screening.promoteCandidate(connection, false, now()));
    publishDirect();
}

void WiFiTransportWorker::rejectCandidate(std::uint64_t connection, const Bytes& body)
{
    Conn* target = m_conns.byId(connection);
    if (target && (m_screening.candidateId() == connection || target == live()))
        reject(target, body);
}

} // namespace glyphory
