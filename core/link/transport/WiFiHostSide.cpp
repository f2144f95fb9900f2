/*
 * Carries out the host role's connection handling: it accepts sockets from a listener, asks the
 * worker's screening state what to do with each, and turns the returned actions into socket work.
 * A new descriptor is wrapped in a connection, adopted by the worker and only then announced to
 * screening, whose answer runs through one action loop. The session's later verdicts on a
 * candidate enter by id, and admission goes back through that same loop. Connections are looked up
 * by id in the worker's collection, because an earlier step may already have removed one.
 */
#include "core/link/transport/WiFiHostSide.h"

#include "core/link/transport/WiFiListener.h"
#include "core/link/transport/WiFiTransportWorker.h"

#include <QHostAddress>
#include <QMetaObject>

#include <unistd.h>

namespace glyphory {

bool WiFiHostSide::listen()
{
    WiFiTransportWorker& w = m_worker;
    m_listener = new WiFiListener(&w,
        { [this](int fd) { onInbound(fd); },
            [&w](const std::string& why) { w.failed("wifi-host listener failed: " + why, true); },
            [&w](const std::string& line, QtMsgType level) { w.log(line, level); } });
    const auto& options = w.options();
    if (std::string error; !m_listener->listen(options.listenAddress, options.port, error)) {
        // The member is cleared before the listener closes, so a later close() finds nothing to
        // stop and returns early.
        std::exchange(m_listener, nullptr)->close();
        w.failed("wifi-host listener failed: " + error, false);
        return false;
    }
    w.setListeningPort(m_listener->port());
    m_listener->advertise(!options.manualHost && options.port == LinkConstants::wifiPort, options.advertiser,
        WiFiTransport::localDeviceName(), options.bonjourType);
    return true;
}

void WiFiHostSide::close()
{
    if (!m_listener)
        return;
    std::exchange(m_listener, nullptr)->close();
    m_worker.setListeningPort(0);
}

void WiFiHostSide::onInbound(int fd)
{
    // The descriptor has no owner until a WiFiConnection takes it, so leaving without closing it
    // would leak it.
    if (!m_worker.running()) {
        ::close(fd);
        return;
    }
    WiFiConnection* c
        = m_worker.adopt(std::make_unique<WiFiConnection>(m_worker.nextConnectionId(), fd, &m_worker));
    // Adoption has to come first, since the actions name connections by id. With the default limit
    // of two waiting per address, a third arrival from one address makes this call close that
    // address's oldest.
    execute(m_worker.screening().arrived(c->id, c->socket->peerAddress(), m_worker.now()));
}

void WiFiHostSide::readLater(WiFiConnection* c)
{
    // Queued even though the thread is the same: reading at once could bring new frames into
    // screening while execute() is still partway through its action list.
    QMetaObject::invokeMethod(
        &m_worker,
        [this, c] {
            if (m_worker.connections().byId(c->id) == c)
                m_worker.resumeReading(c);
        },
        Qt::QueuedConnection);
}

void WiFiHostSide::execute(wifi::ScreeningActions actions)
{
    using Kind = wifi::ScreeningAction::Kind;
    WiFiTransportWorker& w = m_worker;
    for (auto& action : actions) {
        WiFiConnection* c = w.connections().byId(action.id);
        switch (action.kind) {
        case Kind::close:
            w.discard(c);
            break;
        case Kind::refuse:
            if (c)
                reject(c, action.hello ? w.refusalBody(*action.hello) : Bytes { '{', '}' });
            break;
        case Kind::deliver:
            w.deliver(std::move(action.message));
            break;
        case Kind::candidate:
            w.tellCandidate(std::move(action.event));
            break;
        case Kind::holding:
            w.log("wifi-host holding inbound connection until the session admits it");
            break;
        case Kind::goLive: {
            // Taken before makeLive, after which live() would be the new connection and the log
            // could not tell a replacement from a first connection.
            const bool replacing = w.live() != nullptr;
            w.withdrawDirect();
            if (!(c = w.connections().makeLive(action.id)))
                break;
            w.becameLive(*c);
            w.log(std::string("wifi-host promoted inbound connection")
                + (replacing ? ", replacing live connection" : ""));
            w.setState(LinkState::connected);
            break;
        }
        case Kind::resume:
            if (c)
                readLater(c);
            break;
        }
    }
}

void WiFiHostSide::reject(WiFiConnection* c, const Bytes& body)
{
    m_worker.log("wifi-" + wifi::roleText(m_worker.role())
        + " rejecting connection: pairing token not accepted, closing");
    // The live connection leaves through dropLive, which takes the refusal body along; others are
    // simply taken out of the collection.
    if (m_worker.live() == c) {
        m_worker.dropLive("closed", std::nullopt, &body);
        return;
    }
    // The socket closes itself once the refusal is on its way; only our handlers leave now.
    auto owned = m_worker.take(c);
    if (owned)
        owned->refuse(body, m_worker.now());
    m_worker.connections().bury(std::move(owned));
}

void WiFiHostSide::rejectLive(const Bytes& body)
{
    if (m_worker.live())
        reject(m_worker.live(), body);
}

void WiFiHostSide::sendToCandidate(std::uint64_t connection, const LinkMessage& message, LinkCipher* cipher)
{
    WiFiConnection* target = m_worker.connections().byId(connection);
    auto& screening = m_worker.screening();
    // The live connection is accepted too, because a candidate may have been promoted before the
    // session's answer arrives: an answer for candidate 7 still reaches 7 once it is live.
    if (!m_worker.running() || !target
        || (screening.candidateId() != connection && target != m_worker.live()))
        return;
    // In a handshake with the session now: its answer may bring frames of any size.
    target->decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    const bool counted = target == m_worker.live();
    // A hello sent to a promoted candidate is the session's sign that its keys are in place, so
    // the hold on other outgoing messages ends. For a connection still a candidate, counted is
    // false and that hold is untouched.
    if (counted && message.type == MessageType::hello)
        screening.keysSettled();
    if (counted)
        target->watchdog.recordQueued(m_worker.now());
    m_worker.sendOn(*target, message, cipher, counted);
}

void WiFiHostSide::admitCandidate(std::uint64_t connection)
{
    // Going live publishes the direct route, closed until the session's keys are in place.
    if (m_worker.running())
        execute(m_worker.screening().promoteCandidate(connection, false, m_worker.now()));
}

void WiFiHostSide::rejectCandidate(std::uint64_t connection, const Bytes& body)
{
    WiFiConnection* target = m_worker.connections().byId(connection);
    // A candidate promoted in the meantime can still be refused; reject() then drops it as the
    // live connection.
    if (target && (m_worker.screening().candidateId() == connection || target == m_worker.live()))
        reject(target, body);
}

} // namespace glyphory
