#include "core/link/session/LinkFrameSecurity.h"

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

bool LinkFrameSecurity::route(
    MessageType type, const StrokeTransport& transport, std::shared_ptr<LinkCipher>& cipher) const
{
    if (type == MessageType::hello)
        return true;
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
    if (message.type == MessageType::hello)
        return message;
    const auto session = m_sessions.find(&transport);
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
