#pragma once
// The hello handshake of the link session and the admission it ends in: keyless admission by
// code (only where the user allows it), keyed pairing by code proof or pinned key, refusals, and
// the rules that keep a session's keys fresh and its admission honest. A keyed peer is admitted
// once its first sealed frame opens (it holds the key it presented); its key is pinned then.
//
// Part of LinkManager: main thread. The pairing proof itself is in LinkHandshake.h.

#include "core/link/session/LinkHandshakeState.h"
#include "core/link/session/LinkResumePoints.h"
#include "core/link/transport/StrokeTransport.h"
#include "core/wire/HandshakePayloads.h"

#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace glyphory {

class LinkManager;

class LinkAdmission {
public:
    explicit LinkAdmission(LinkManager& link);

    // Host: makes our identity key off the main thread at the first start; waitForIdentity()
    // waits until that work no longer uses the key store.
    void prepareIdentity();
    void waitForIdentity();

    // Our hello; none when it cannot be made (the event log says why). `nonce` stands in for the
    // transport kind's own (a second connection's handshake has one of its own).
    std::optional<LinkMessage> makeHello(TransportKind kind, bool includeKey, std::optional<Bytes> proof,
        bool challenge, bool freshPeer, const Bytes* nonce = nullptr);
    void sendHello(StrokeTransport& transport, bool includeKey, std::optional<Bytes> proof, bool challenge,
        bool freshPeer = false);
    // A hello (`hello` is its body) or a refusal that arrived on `transport`.
    void handleHello(const LinkMessage& message, const std::shared_ptr<StrokeTransport>& transport,
        const std::optional<HelloPayload>& hello);
    // A sealed frame opened on `transport`: the peer waiting for its proof is admitted.
    void proofArrived(const std::shared_ptr<StrokeTransport>& transport);
    void adoptInstance(const HelloPayload& hello);
    void admit(const HelloPayload& hello, const std::shared_ptr<StrokeTransport>& transport);
    void refuse(StrokeTransport& transport, const PairingRefusal& why = {});
    void encryptedFrameRejected(const std::shared_ptr<StrokeTransport>& transport);

private:
    friend class LinkManager;
    friend class LinkInbound;
    friend class LinkPairingRules;
    friend class LinkCandidateAdmission;

    void keylessAdmission(const HelloPayload& hello, const std::shared_ptr<StrokeTransport>& transport);
    bool verifyPairProof(const HelloPayload& hello, const std::shared_ptr<StrokeTransport>& transport);
    void clientRefusal();

    LinkManager& m_link;
    std::future<void> m_identityReady; // our identity key, made off the main thread at the first start
    LinkHandshakeState m_handshake;
    std::optional<Uuid> m_lastPeerInstanceID;
    LinkResumePoints m_resumePoints;
    std::set<std::string> m_peerCapabilities;
    bool m_lastRejected = false;
    bool m_needsRepair = false;
    bool m_dialingSuspended = false;
};

} // namespace glyphory
