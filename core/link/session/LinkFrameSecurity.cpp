/*
 * Keeps one cipher or one waiting mark per transport and applies it to traffic both ways. Outgoing
 * messages pass route(), which drops them or picks the cipher; incoming ones pass open(), which
 * also settles payloads the transport opened early. Both work under the lock that clear() and
 * install() take, so a change of keys cannot fall in the middle of a message.
 */
#include "core/link/session/LinkFrameSecurity.h"

namespace glyphory {

void LinkFrameSecurity::clear(StrokeTransport& transport, bool waiting)
{
    std::lock_guard guard(m_lock);
    // The transport is told to stop opening ahead only if a cipher was really removed.
    if (m_sessions.erase(&transport) > 0)
        transport.openAheadWith(nullptr);
    if (waiting)
        m_waiting.insert(&transport);
    else
        m_waiting.erase(&transport);
}

void LinkFrameSecurity::install(std::shared_ptr<LinkCipher> cipher, StrokeTransport& transport)
{
    std::lock_guard guard(m_lock);
    m_waiting.erase(&transport);
    transport.openAheadWith(cipher);
    m_sessions[&transport] = std::move(cipher);
}

bool LinkFrameSecurity::route(
    MessageType type, const StrokeTransport& transport, std::shared_ptr<LinkCipher>& cipher) const
{
    if (type == MessageType::hello)
        return true;
    // A refusal gets past the waiting mark, but it is still sealed below if a cipher is installed.
    if (type != MessageType::pairingRejected && m_waiting.contains(&transport))
        return false;
    if (const auto session = m_sessions.find(&transport); session != m_sessions.end())
        cipher = session->second;
    return true;
}

void LinkFrameSecurity::send(LinkMessage message, StrokeTransport& transport)
{
    std::lock_guard guard(m_lock);
    std::shared_ptr<LinkCipher> cipher;
    if (!route(message.type, transport, cipher))
        return;
    if (cipher)
        transport.sendSealed(std::move(message), std::move(cipher));
    else
        transport.send(std::move(message));
}

void LinkFrameSecurity::send(SentMessage message, StrokeTransport& transport)
{
    std::lock_guard guard(m_lock);
    std::shared_ptr<LinkCipher> cipher;
    if (route(message->type, transport, cipher))
        transport.sendShared(std::move(message), std::move(cipher));
}

std::optional<LinkMessage> LinkFrameSecurity::open(LinkMessage message, const StrokeTransport& transport)
{
    std::lock_guard guard(m_lock);
    const auto session = m_sessions.find(&transport);
    if (message.openedAhead.cipher) {
        // Takes the mark off the message, so what is returned no longer refers to the cipher.
        const OpenedAhead ahead = std::exchange(message.openedAhead, {});
        if (session != m_sessions.end() && session->second == ahead.cipher) {
            ahead.cipher->acceptCounter(ahead.counter);
            return message;
        }
        // Read before the cipher changed: judged as the sealed payload that arrived.
        ahead.cipher->resealPayload(message.payload, message.wireType(), message.seq, ahead.counter);
    }
    if (message.type == MessageType::hello)
        return message;
    // In clear only while no cipher is installed; on a sealed transport a refusal must open like
    // other frames, so a forged clear one cannot end the session.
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
