#pragma once
// The session's records of the hello handshakes on its transports, kept together so that their
// rules hold in one place:
//   - per transport kind: our hello nonce, and the peer hello of a keyed handshake in progress
//     (host) or the host hello being answered (client);
//   - per transport: a keyed peer whose cipher is installed but whose first sealed frame has not
//     opened yet, and whether a proven sealed session runs on it;
//   - per transport kind: whether the connected peer was admitted.
// A new handshake, a keyless admission and a dropped connection each void what waited for a
// proof, so a later frame can never prove (or pin) an earlier peer's key.
//
// A plain main-thread value; it calls nothing and sends nothing.

#include "core/link/transport/StrokeTransport.h"
#include "core/support/Base64.h"
#include "core/wire/HandshakePayloads.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace glyphory {

class LinkHandshakeState {
public:
    // A keyed peer whose hello passed: nothing of it takes effect until a sealed frame opens.
    struct AwaitingProof {
        HelloPayload hello;
        Bytes identityKey;
        std::string account;
    };

    // Our nonce for `kind`, drawn on first use and reused until the handshake ends; throws when
    // no random bytes could be drawn (nothing is kept then).
    const Bytes& ensureNonce(TransportKind kind);
    const Bytes* nonce(TransportKind kind) const;

    // Host: whether `hello` continues the keyed handshake running on its transport's kind.
    bool continues(TransportKind kind, const HelloPayload& hello) const;
    // Host: a new keyed handshake on `transport`. Our old nonce is dropped (a fresh one is drawn
    // next) and whatever waited for a proof on the transport is void.
    void begin(const StrokeTransport& transport, const HelloPayload& peerHello);
    // Host: a keyed handshake that a second connection began goes on as `transport`'s own (that
    // connection replaced the live one before it finished): its hello and our nonce as they were.
    void adopt(const StrokeTransport& transport, const HelloPayload& peerHello, Bytes ownNonce);
    // Client: the host hello we are answering on `kind`.
    void answering(TransportKind kind, const HelloPayload& hostHello) { m_peers[kind] = hostHello; }

    // The session cipher is installed: the nonces are spent (a replayed hello starts a handshake
    // of its own) and the peer waits for its first sealed frame.
    void awaitProof(const StrokeTransport& transport, AwaitingProof awaiting);
    bool awaitingProof(const StrokeTransport& transport) const { return m_awaiting.count(&transport) > 0; }
    // A sealed frame opened: the waiting peer, now proven; none when nobody waited.
    std::optional<AwaitingProof> proven(const StrokeTransport& transport);
    bool sealed(const StrokeTransport& transport) const { return m_sealed.count(&transport) > 0; }

    // A keyless peer took the transport: nothing keyed waits or runs on it.
    void keyless(const StrokeTransport& transport);
    // A frame failed to open: the transport's sealed session, or the one waiting, is over.
    void rejected(const StrokeTransport& transport) { keyless(transport); }

    void admit(TransportKind kind) { m_admitted.insert(kind); }
    bool admitted(TransportKind kind) const { return m_admitted.count(kind) > 0; }

    // The transport left `connected`: its peer is gone, admitted or not.
    void disconnected(const StrokeTransport& transport, TransportKind kind);
    // Client: a new connection on `kind` starts from nothing.
    void restart(TransportKind kind);
    // The session stopped.
    void clear();

private:
    std::map<TransportKind, Bytes> m_nonces;
    std::map<TransportKind, HelloPayload> m_peers;
    std::map<const StrokeTransport*, AwaitingProof> m_awaiting;
    std::set<const StrokeTransport*> m_sealed;
    std::set<TransportKind> m_admitted;
};

} // namespace glyphory
