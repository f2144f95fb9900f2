// The link session's inbound side: each transport's states and messages as they are drained on
// the main thread, the dispatch of every message by kind, and the reader's end.

#include "core/link/session/LinkManager.h"

#include "core/wire/LinkLog.h"

namespace glyphory {

void LinkManager::drainStates(const std::shared_ptr<StrokeTransport>& transport)
{
    // A state reported after a message that still waits is read after that message, by
    // drainIncoming, whose wake-up is then still to come.
    drainStatesBefore(transport, transport->incoming().stampOfNext());
}

// The transport's states and, on the host's Wi-Fi transport, what it says of a second
// connection, merged in the order it pushed them: a drop and the promotion that follows it are
// heard in that order.
void LinkManager::drainStatesBefore(
    const std::shared_ptr<StrokeTransport>& transport, std::optional<std::uint64_t> stamp)
{
    auto& states = transport->stateUpdates();
    auto* wifi = m_role == LinkRole::host ? dynamic_cast<WiFiTransport*>(transport.get()) : nullptr;
    while (true) {
        const auto stateStamp = states.stampOfNext();
        const auto candidateStamp = wifi ? wifi->candidateEvents().stampOfNext() : std::nullopt;
        const bool stateFirst = stateStamp && (!candidateStamp || *stateStamp < *candidateStamp);
        const auto next = stateFirst ? stateStamp : candidateStamp;
        if (!next || (stamp && *next >= *stamp))
            return;
        if (stateFirst) {
            if (auto state = states.tryNext())
                transportStateChanged(*state, transport->kind());
            continue;
        }
        auto event = wifi->candidateEvents().tryNext();
        if (!event)
            continue;
        try {
            handleCandidateEvent(std::move(*event), transport);
        } catch (const std::exception& error) {
            qCWarning(
                linkLog, "Dropped a second connection's event that could not be handled: %s", error.what());
        }
    }
}

void LinkManager::drainIncoming(const std::shared_ptr<StrokeTransport>& transport)
{
    m_delivered = false;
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
    if (m_delivered)
        Q_EMIT messagesReceived();
}

void LinkManager::handleIncoming(LinkMessage message, const std::shared_ptr<StrokeTransport>& transport)
{
    std::optional<LinkMessage> opened;
    try {
        opened = m_wire.frames().open(std::move(message), *transport);
    } catch (const LinkCryptoError&) {
        encryptedFrameRejected(transport);
        return;
    }
    if (!opened)
        return;
    // A sealed frame that opens proves the peer holds the key it presented.
    if (opened->type != MessageType::hello && opened->type != MessageType::pairingRejected
        && m_handshake.awaitingProof(*transport))
        proofArrived(transport);
    dispatch(std::move(*opened), transport);
}

void LinkManager::dispatch(LinkMessage message, const std::shared_ptr<StrokeTransport>& transport)
{
    if (m_helloObserver
        && (message.type == MessageType::hello || message.type == MessageType::pairingRejected))
        m_helloObserver(message);
    switch (message.type) {
    case MessageType::hello: {
        std::optional<HelloPayload> hello;
        try {
            hello = json::decode<HelloPayload>(std::string_view(
                reinterpret_cast<const char*>(message.payload.data()), message.payload.size()));
        } catch (const std::exception&) {
            return;
        }
        handleHello(message, transport, hello);
        return;
    }
    case MessageType::pairingRejected:
        handleHello(message, transport, std::nullopt);
        return;
    case MessageType::ping:
        answerPing(message, *transport);
        return;
    case MessageType::pong:
        recordPong(message);
        return;
    case MessageType::ack:
        if (const auto seq = AckPayload::decode(message.payload))
            m_wire.acknowledge(*seq);
        return;
    case MessageType::heartbeat:
        return;
    default:
        break;
    }
    if (!m_wire.receive(std::move(message), *transport, [this](LinkMessage m) {
            m_received.push(std::move(m));
            m_delivered = true;
        }))
        recoverFromOverflow(transport);
}

std::optional<LinkMessage> LinkManager::takeReceived()
{
    auto message = m_received.tryNext();
    if (message)
        m_wire.messageConsumed(*message);
    return message;
}

void LinkManager::transportStateChanged(LinkState state, TransportKind kind)
{
    if (auto it = m_transportStates.find(kind); it != m_transportStates.end() && it->second == state)
        return;
    m_transportStates[kind] = state;
    const auto transport = transportFor(kind);
    if (state != LinkState::connected) {
        if (transport) {
            m_wire.frames().clear(*transport, true);
            m_handshake.disconnected(*transport, kind);
        }
        setEncrypted(false);
    } else if (transport && m_role == LinkRole::client) {
        m_wire.frames().clear(*transport, m_encryptionEnabled);
        m_handshake.restart(kind);
        sendHello(*transport, false, std::nullopt, false);
    }
    routeChanged();
}

void LinkManager::routeChanged()
{
    const auto previous = m_activeTransport;
    updateRoute();
    if (m_activeTransport && m_activeTransport != previous) {
        LinkStats stats = m_stats;
        if (m_hasConnectedBefore)
            ++stats.switchCount;
        m_hasConnectedBefore = true;
        setStats(stats);
        restartClockSync();
    }
}

void LinkManager::recoverFromOverflow(const std::shared_ptr<StrokeTransport>& transport)
{
    m_lastPeerInstanceID.reset();
    transport->stop();
    transport->start();
}

} // namespace glyphory
