/*
 * Moves a handshake through its stages by adding and erasing entries in five containers. A keyed
 * one goes from begin() or adopt() to awaitProof() and then proven(). Nonces, peer hellos and
 * admissions are keyed by transport kind, while waiting and sealed peers are keyed by the
 * transport's address, which is never dereferenced here.
 */
#include "core/link/session/LinkHandshakeState.h"

#include "core/link/crypto/LinkCipher.h"
#include "core/link/crypto/LinkCrypto.h"

namespace glyphory {

const Bytes& LinkHandshakeState::ensureNonce(TransportKind kind)
{
    auto it = m_nonces.find(kind);
    if (it == m_nonces.end())
        it = m_nonces.emplace(kind, crypto::randomBytes(LinkCipher::nonceSize)).first;
    return it->second;
}

const Bytes* LinkHandshakeState::nonce(TransportKind kind) const
{
    const auto it = m_nonces.find(kind);
    return it == m_nonces.end() ? nullptr : &it->second;
}

bool LinkHandshakeState::continues(TransportKind kind, const HelloPayload& hello) const
{
    const auto it = m_peers.find(kind);
    // The test for a present nonce matters: two empty optionals compare equal, so two hellos
    // without a nonce would otherwise count as one handshake.
    return it != m_peers.end() && it->second.nonce && it->second.nonce == hello.nonce;
}

void LinkHandshakeState::begin(const StrokeTransport& transport, const HelloPayload& peerHello)
{
    m_awaiting.erase(&transport);
    m_nonces.erase(transport.kind());
    m_peers[transport.kind()] = peerHello;
}

void LinkHandshakeState::adopt(
    const StrokeTransport& transport, const HelloPayload& peerHello, Bytes ownNonce)
{
    // Also takes off the sealed mark, which the replaced connection may have left on this
    // transport.
    keyless(transport);
    m_nonces[transport.kind()] = std::move(ownNonce);
    m_peers[transport.kind()] = peerHello;
}

void LinkHandshakeState::awaitProof(const StrokeTransport& transport, AwaitingProof awaiting)
{
    m_nonces.erase(transport.kind());
    m_peers.erase(transport.kind());
    m_awaiting[&transport] = std::move(awaiting);
}

std::optional<LinkHandshakeState::AwaitingProof> LinkHandshakeState::proven(const StrokeTransport& transport)
{
    const auto it = m_awaiting.find(&transport);
    if (it == m_awaiting.end())
        return std::nullopt;
    AwaitingProof awaiting = std::move(it->second);
    // Erased on the way out, so one wait yields one proven peer and a second call returns none.
    m_awaiting.erase(it);
    m_sealed.insert(&transport);
    return awaiting;
}

void LinkHandshakeState::keyless(const StrokeTransport& transport)
{
    m_awaiting.erase(&transport);
    m_sealed.erase(&transport);
}

void LinkHandshakeState::disconnected(const StrokeTransport& transport, TransportKind kind)
{
    // The nonce and peer hello of the kind stay; begin(), awaitProof(), restart() or clear()
    // removes them.
    keyless(transport);
    m_admitted.erase(kind);
}

void LinkHandshakeState::restart(TransportKind kind)
{
    m_nonces.erase(kind);
    m_peers.erase(kind);
}

void LinkHandshakeState::clear()
{
    m_nonces.clear();
    m_peers.clear();
    m_awaiting.clear();
    m_sealed.clear();
    m_admitted.clear();
}

} // namespace glyphory
