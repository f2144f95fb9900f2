#include "core/link/session/LinkInbound.h"

#include "core/link/session/LinkManager.h"
#include "core/wire/LinkLog.h"

#include <QPointer>

namespace glyphory {

LinkInbound::LinkInbound(LinkManager& link)
    : m_link(link)
{ }

void LinkInbound::subscribe()
{
    if (m_subscribed)
        return;
    m_subscribed = true;
    QPointer<LinkManager> self(&m_link);
    for (const auto& transport : m_link.m_transports) {
        m_link.m_transportStates[transport->kind()] = transport->state();
        transport->setEventSink([self](const std::string& line) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, line] {
                    if (self)
                        self->logEvent(line);
                },
                Qt::QueuedConnection);
        });
        if (auto* wifi = dynamic_cast<WiFiTransport*>(transport.get())) {
            // Called on the transport's thread, possibly while we are being destroyed: it reaches
            // the wire state only through the guarded pointer the destructor clears.
            wifi->setReliableWindowProvider([source = m_link.m_windowSource] {
                std::lock_guard lock(source->mutex);
                return source->wire ? static_cast<int>(source->wire->unacknowledgedCount()) : 0;
            });
        }
        const std::weak_ptr<StrokeTransport> weak = transport;
        // Notifiers run on the transport's thread: they only wake the main thread, which reads.
        auto wake = [self, weak](auto member) {
            return [self, weak, member] {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, weak, member] {
                        if (auto t = weak.lock(); t && self)
                            (self->m_inbound.*member)(t);
                    },
                    Qt::QueuedConnection);
            };
        };
        transport->incoming().setNotifier(wake(&LinkInbound::drainIncoming));
        transport->stateUpdates().setNotifier(wake(&LinkInbound::drainStates));
        if (auto* wifi = dynamic_cast<WiFiTransport*>(transport.get()))
            wifi->candidateEvents().setNotifier(wake(&LinkInbound::drainStates));
        drainStates(transport);
        drainIncoming(transport);
    }
}

void LinkInbound::unsubscribe()
{
    for (const auto& transport : m_link.m_transports) {
        transport->incoming().setNotifier({});
        transport->stateUpdates().setNotifier({});
        transport->setEventSink({});
        if (auto* wifi = dynamic_cast<WiFiTransport*>(transport.get())) {
            wifi->setReliableWindowProvider({});
            wifi->setPeerAcceptance({});
            wifi->setRefusalBody({});
            wifi->candidateEvents().setNotifier({});
        }
    }
}

void LinkInbound::drainStates(const std::shared_ptr<StrokeTransport>& transport)
{
    // A state reported after a message that still waits is read after that message, by
    // drainIncoming, whose wake-up is then still to come.
    m_delivered = false;
    drainStatesBefore(transport, transport->incoming().stampOfNext());
    // What a promoted second connection had sent before its promotion is handed up there: the
    // reader hears of it now, not with the next message (which may never come).
    if (m_delivered)
        Q_EMIT m_link.messagesReceived();
}

// The transport's states and, on the host's Wi-Fi transport, what it says of a second
// connection, merged in the order it pushed them: a drop and the promotion that follows it are
// heard in that order.
void LinkInbound::drainStatesBefore(
    const std::shared_ptr<StrokeTransport>& transport, std::optional<std::uint64_t> stamp)
{
    auto& states = transport->stateUpdates();
    auto* wifi = m_link.m_role == LinkRole::host ? dynamic_cast<WiFiTransport*>(transport.get()) : nullptr;
    while (true) {
        const auto stateStamp = states.stampOfNext();
        const auto candidateStamp = wifi ? wifi->candidateEvents().stampOfNext() : std::nullopt;
        const bool stateFirst = stateStamp && (!candidateStamp || *stateStamp < *candidateStamp);
        const auto next = stateFirst ? stateStamp : candidateStamp;
        if (!next || (stamp && *next >= *stamp))
            return;
        // What the messages before it owe is acknowledged on the connection they came on.
        m_link.m_wire.sendOwedAcknowledgement();
        if (stateFirst) {
            if (auto state = states.tryNext())
                transportStateChanged(*state, transport->kind());
            continue;
        }
        auto event = wifi->candidateEvents().tryNext();
        if (!event)
            continue;
        try {
            m_link.m_candidates.handleCandidateEvent(std::move(*event), transport);
        } catch (const std::exception& error) {
            qCWarning(
                linkLog, "Dropped a second connection's event that could not be handled: %s", error.what());
        }
    }
}

void LinkInbound::drainIncoming(const std::shared_ptr<StrokeTransport>& transport)
{
    m_delivered = false;
    // The whole burst is acknowledged once, after the reader has heard of it: what the reader
    // sends in answer leaves ahead of that acknowledgement (a small message's round trip does not
    // wait behind it), and the bulk messages it takes meanwhile are acknowledged by it too.
    m_link.m_wire.beginBatch();
    while (const auto stamp = transport->incoming().stampOfNext()) {
        // Every state change the transport reported before this message is known first, and
        // none it reported after: a hello that follows a drop is read as the new connection's,
        // and the last message of a connection (a peer's final acknowledgement) is still opened
        // with that connection's keys before its drop clears them.
        drainStatesBefore(transport, stamp);
        auto message = transport->incoming().tryNext();
        if (!message)
            break;
        const MessageType type = message->type;
        try {
            handleIncoming(std::move(*message), transport);
        } catch (const std::exception& error) {
            // One message that cannot be handled costs that message, never the session.
            qCWarning(linkLog, "Dropped a %s message that could not be handled: %s",
                std::string(messageTypeName(type)).c_str(), error.what());
        }
    }
    if (m_delivered) {
        const QPointer<LinkManager> self(&m_link);
        Q_EMIT m_link.messagesReceived();
        if (!self)
            return;
    }
    m_link.m_wire.endBatch();
    // Owed now even while another batch is open (a drain that runs inside a reader's nested
    // event loop, or the reader's own hold of what it takes): it goes now, not when that closes.
    m_link.m_wire.sendOwedAcknowledgement();
}

void LinkInbound::handleIncoming(LinkMessage message, const std::shared_ptr<StrokeTransport>& transport)
{
    std::optional<LinkMessage> opened;
    try {
        opened = m_link.m_wire.frames().open(std::move(message), *transport);
    } catch (const LinkCryptoError&) {
        m_link.m_admission.encryptedFrameRejected(transport);
        return;
    }
    if (!opened)
        return;
    // A sealed frame that opens proves the peer holds the key it presented.
    if (opened->type != MessageType::hello && opened->type != MessageType::pairingRejected
        && m_link.m_admission.m_handshake.awaitingProof(*transport))
        m_link.m_admission.proofArrived(transport);
    dispatch(std::move(*opened), transport);
}

void LinkInbound::dispatch(LinkMessage message, const std::shared_ptr<StrokeTransport>& transport)
{
    if (m_link.m_helloObserver
        && (message.type == MessageType::hello || message.type == MessageType::pairingRejected))
        m_link.m_helloObserver(message);
    switch (message.type) {
    case MessageType::hello: {
        std::optional<HelloPayload> hello;
        try {
            hello = json::decode<HelloPayload>(std::string_view(
                reinterpret_cast<const char*>(message.payload.data()), message.payload.size()));
        } catch (const std::exception&) {
            return;
        }
        m_link.m_admission.handleHello(message, transport, hello);
        return;
    }
    case MessageType::pairingRejected:
        m_link.m_admission.handleHello(message, transport, std::nullopt);
        return;
    case MessageType::ping:
        m_link.m_keepAlive.answerPing(message, *transport);
        return;
    case MessageType::pong:
        m_link.m_keepAlive.recordPong(message);
        return;
    case MessageType::ack:
        if (const auto seq = AckPayload::decode(message.payload)) {
            m_link.m_wire.acknowledge(*seq);
            Q_EMIT m_link.acknowledgementArrived();
        }
        return;
    case MessageType::heartbeat:
        return;
    default:
        break;
    }
    if (!m_link.m_wire.receive(std::move(message), *transport, [this](LinkMessage m) {
            m_link.m_received.push(std::move(m));
            m_delivered = true;
        }))
        recoverFromOverflow(transport);
}

void LinkInbound::transportStateChanged(LinkState state, TransportKind kind)
{
    if (auto it = m_link.m_transportStates.find(kind);
        it != m_link.m_transportStates.end() && it->second == state)
        return;
    m_link.m_transportStates[kind] = state;
    const auto transport = m_link.transportFor(kind);
    if (state != LinkState::connected) {
        if (transport) {
            m_link.m_wire.frames().clear(*transport, true);
            m_link.m_admission.m_handshake.disconnected(*transport, kind);
        }
        m_link.setEncrypted(false);
    } else if (transport && m_link.m_role == LinkRole::client) {
        m_link.m_wire.frames().clear(*transport, m_link.m_pairing.m_encryptionEnabled);
        m_link.m_admission.m_handshake.restart(kind);
        m_link.m_admission.sendHello(*transport, false, std::nullopt, false);
    }
    m_link.routeChanged();
}

void LinkInbound::recoverFromOverflow(const std::shared_ptr<StrokeTransport>& transport)
{
    m_link.m_admission.m_lastPeerInstanceID.reset();
    transport->stop();
    transport->start();
}

} // namespace glyphory
