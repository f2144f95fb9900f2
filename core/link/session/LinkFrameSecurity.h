#pragma once
// The per-transport filter every link message passes: it decides for each message whether it
// goes in clear, sealed with the transport's session cipher, or not at all.
//
// A transport is in one of three states: unsealed (no entry), waiting (a handshake is running:
// everything but hello and pairingRejected is dropped both ways) or sealed (a cipher is
// installed: every payload but a hello's is sealed and must open). The handshake moves it with
// clear() and install().
//
// Thread safety: any thread. One lock covers the maps and every send and open, including the
// hand-over to the transport, so messages reach a transport in send order and it seals them in
// that order (a transport with its own thread seals there, into the frame it writes). Lock
// order: wire state, then this, then the cipher; this never calls back into the wire.
// Transports are keyed by identity and not owned: the caller keeps them alive while they are
// known here.

#include "core/link/crypto/LinkCipher.h"
#include "core/link/transport/StrokeTransport.h"

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace glyphory {

class LinkFrameSecurity {
public:
    // Drops the transport's cipher; marks it waiting when `waiting`, else unmarks it.
    void clear(StrokeTransport& transport, bool waiting);
    // Installs a cipher for the transport and removes its waiting mark. The transport may open
    // its payloads with it as it reads them (StrokeTransport::openAheadWith).
    void install(std::shared_ptr<LinkCipher> cipher, StrokeTransport& transport);

    // Sends through the filter. Never throws: a message held back is dropped silently (a
    // reliable one stays unacknowledged and is resent later); a seal failure is logged
    // ("Encrypted frame could not be sealed: …"), stops the transport and sends nothing.
    void send(LinkMessage message, StrokeTransport& transport);
    // The same for a message others share (the copy kept for a resend): it is never copied.
    void send(SentMessage message, StrokeTransport& transport);
    // The message to deliver (payload opened in place when the transport is sealed), or nothing
    // when the transport waits for its cipher. Throws LinkCryptoError when a sealed payload does
    // not open. A payload the transport opened ahead with the installed cipher only has its
    // counter checked here, in stream order; one opened with a cipher that is no longer
    // installed is sealed back and judged as it arrived.
    std::optional<LinkMessage> open(LinkMessage message, const StrokeTransport& transport);

private:
    // Whether a message of `type` may leave on `transport`, and the cipher that seals it there
    // (none: in clear). Expects m_lock held.
    bool route(MessageType type, const StrokeTransport& transport, std::shared_ptr<LinkCipher>& cipher) const;

    std::mutex m_lock;
    // Guarded by m_lock; a transport is never in both.
    std::unordered_map<const StrokeTransport*, std::shared_ptr<LinkCipher>> m_sessions;
    std::unordered_set<const StrokeTransport*> m_waiting;
};

} // namespace glyphory
