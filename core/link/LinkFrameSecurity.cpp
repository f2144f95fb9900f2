/*
 * Keeps at most one cipher per transport and decides whether a message passes in clear, is sealed
 * or opened, or is dropped. A handshake goes through clear, which can leave the transport waiting,
 * and install, which ends the waiting; send and open read the same two tables under one lock.
 */
#include "core/link/LinkFrameSecurity.h"

namespace glyphory {

void LinkFrameSecurity::clear(const StrokeTransport& transport, bool waiting)
{
    std::lock_guard guard(m_lock);
    m_sessions.erase(&transport);
    if (waiting)
        m_waiting.insert(&transport);
    else
        m_waiting.erase(&transport);
}

void LinkFrameSecurity::install(std::shared_ptr<LinkCipher> cipher, const StrokeTransport& transport)
{
    std::lock_guard guard(m_lock);
    m_waiting.erase(&transport);
    m_sessions[&transport] = std::move(cipher);
}

void LinkFrameSecurity::send(LinkMessage message, StrokeTransport& transport)
{
    std::lock_guard guard(m_lock);
    if (message.type == MessageType::hello) {
        transport.send(std::move(message));
        return;
    }
    // A waiting transport lets out only hellos and refusals; anything else is dropped without
    // notice, so it cannot leave in clear before install.
    if (message.type != MessageType::pairingRejected && m_waiting.contains(&transport))
        return;
    const auto session = m_sessions.find(&transport);
    if (session == m_sessions.end()) {
        transport.send(std::move(message));
        return;
    }
    transport.sendSealed(std::move(message), session->second);
}

std::optional<LinkMessage> LinkFrameSecurity::open(LinkMessage message, const StrokeTransport& transport)
{
    std::lock_guard guard(m_lock);
    if (message.type == MessageType::hello)
        return message;
    const auto session = m_sessions.find(&transport);
    // A refusal is taken in clear only while no cipher exists.
    if (message.type == MessageType::pairingRejected && session == m_sessions.end())
        return message;
    if (m_waiting.contains(&transport))
        return std::nullopt;
    if (session == m_sessions.end())
        return message;
    session->second->openPayload(message.payload, message.wireType(), message.seq);
    return message;
}

} // namespace glyphory
