/*
 * Runs the pairing of a second Wi-Fi connection beside the live one, driven by the transport's
 * candidate events. A hello ends in a refusal, a keyless admission, a challenge or, for a keyed
 * peer, a cipher. Frames that open with that cipher are queued in m_candidate until the transport
 * reports the promotion. candidatePromoted() then moves the record into the live handshake state
 * and frame filter and hands on the queued messages. One record is held at a time, and a drop or
 * promotion that names another connection number leaves it alone.
 */
#include "core/link/session/LinkCandidateAdmission.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/link/session/LinkHandshake.h"
#include "core/link/session/LinkManager.h"
#include "core/wire/LinkLog.h"

namespace glyphory {

namespace {

// No stored key counts as a mismatch. The sizes are compared first, so the constant-time
// comparison gets two buffers of equal length.
bool sameKey(const std::optional<Bytes>& stored, const Bytes& presented)
{
    return stored && stored->size() == presented.size() && crypto::constantTimeEqual(*stored, presented);
}

} // namespace

LinkCandidateAdmission::LinkCandidateAdmission(LinkManager& link)
    : m_link(link)
{ }

void LinkCandidateAdmission::handleCandidateEvent(
    WiFiTransport::CandidateEvent event, const std::shared_ptr<StrokeTransport>& transport)
{
    auto* wifi = dynamic_cast<WiFiTransport*>(transport.get());
    if (!wifi)
        return;
    using Kind = WiFiTransport::CandidateEvent::Kind;
    switch (event.kind) {
    case Kind::gone:
        // The number check keeps a late drop of connection 4 from erasing a handshake that already
        // belongs to connection 5.
        if (m_candidate && m_candidate->connection == event.connection)
            m_candidate.reset();
        return;
    case Kind::promoted:
        candidatePromoted(event, transport);
        return;
    case Kind::message:
        break;
    }
    if (!m_link.m_started)
        return;
    // A newer candidate pushed the one before out.
    if (m_candidate && m_candidate->connection != event.connection)
        m_candidate.reset();
    if (m_link.m_helloObserver && event.message.type == MessageType::hello)
        m_link.m_helloObserver(event.message);
    // A pairingRejected from the second connection matches neither branch and is ignored.
    if (event.message.type == MessageType::hello)
        candidateHello(event.connection, event.message, *wifi);
    else if (event.message.type != MessageType::pairingRejected)
        candidateFrame(event.connection, std::move(event.message), *wifi);
}

void LinkCandidateAdmission::refuseCandidate(
    WiFiTransport& wifi, std::uint64_t connection, const PairingRefusal& why)
{
    // The record goes only if it is this connection's. Any reference into m_candidate dangles
    // after this, so callers return right after a refusal.
    if (m_candidate && m_candidate->connection == connection)
        m_candidate.reset();
    m_link.logEvent("Refused a second tablet: " + why.sentence());
    wifi.rejectCandidate(connection, why.encode());
}

void LinkCandidateAdmission::candidateHello(
    std::uint64_t connection, const LinkMessage& message, WiFiTransport& wifi)
{
    std::optional<HelloPayload> hello;
    try {
        hello = json::decode<HelloPayload>(
            std::string_view(reinterpret_cast<const char*>(message.payload.data()), message.payload.size()));
    } catch (const std::exception&) {
        refuseCandidate(wifi, connection, {});
        return;
    }
    // Compared with the last instance the live session knew; adoptInstance() is not called until
    // the promotion, so a candidate that fails leaves that record as it was.
    const bool freshPeer = hello->instanceID != m_link.m_admission.m_lastPeerInstanceID;

    if (!hello->identityKey) {
        // The transport's screening ran the same test (and counted a wrong code); this answers
        // what passed it, or what a pause began since.
        const bool allowed = m_link.m_defaults->allowKeylessHello();
        const bool attempts = m_link.m_pairing.m_attempts.allowed();
        // The acceptance callback is asked last, so it does not run while keyless hellos are off
        // or attempts are paused. With no callback set, the hello is refused.
        if (!(allowed && attempts && m_link.m_pairing.m_acceptsPeer
                && m_link.m_pairing.m_acceptsPeer(*hello))) {
            refuseCandidate(wifi, connection,
                allowed ? m_link.m_pairing.codeRefusal(attempts && hello->pairingToken)
                        : PairingRefusal { PairingRefusal::Reason::keylessOff, std::nullopt });
            return;
        }
        m_link.m_pairing.m_attempts.succeeded();
        CandidateHandshake candidate;
        candidate.connection = connection;
        candidate.hello = *hello;
        // Proven from the start: candidateFrame() then queues its frames without opening them and
        // does not admit it a second time.
        candidate.keyless = candidate.proven = true;
        m_candidate = std::move(candidate);
        if (auto reply
            = m_link.m_admission.makeHello(TransportKind::wifi, false, std::nullopt, false, freshPeer))
            wifi.sendToCandidate(connection, std::move(*reply));
        wifi.admitCandidate(connection);
        return;
    }

    const Bytes& peerKey = *hello->identityKey;
    // Checked before the key and nonce reach the proof and the cipher, which need an X25519 key
    // and a nonce of the cipher's size.
    if (peerKey.size() != crypto::x25519KeySize || !hello->nonce
        || hello->nonce->size() != LinkCipher::nonceSize) {
        refuseCandidate(wifi, connection, {});
        return;
    }
    Bytes ownKey;
    try {
        ownKey = m_link.m_crypto.publicKey();
    } catch (const std::exception& error) {
        m_link.logEvent(encryptedConnectionFailedLine(error));
        refuseCandidate(wifi, connection, {});
        return;
    }
    // The account name is built from the presented key itself, so the lookup finds a pin only for
    // this very key.
    const std::string account = "ipad:" + base64Encode(peerKey);
    const bool pinned = sameKey(m_link.m_crypto.pinned(account), peerKey);

    // The answer to our challenge repeats the nonce of the first hello. Example: a hello with
    // nonce N and no pinned key is challenged; a second one with N and a proof continues here and
    // is checked against the nonce we sent. Once a cipher exists, the same N starts a new
    // handshake with a fresh nonce of ours, so no cipher is derived twice from the same pair of
    // nonces.
    const bool continues = m_candidate && m_candidate->connection == connection && !m_candidate->keyless
        && !m_candidate->cipher && m_candidate->hello.nonce == hello->nonce;
    if (!continues) {
        CandidateHandshake candidate;
        candidate.connection = connection;
        candidate.hello = *hello;
        try {
            candidate.nonce = crypto::randomBytes(LinkCipher::nonceSize);
        } catch (const std::exception& error) {
            m_link.logEvent(encryptedConnectionFailedLine(error));
            refuseCandidate(wifi, connection, {});
            return;
        }
        m_candidate = std::move(candidate);
        // A pinned key skips the challenge and goes straight on to the reply below, which then
        // carries our nonce for the first time.
        if (!pinned) {
            if (auto challenge = m_link.m_admission.makeHello(
                    TransportKind::wifi, true, std::nullopt, true, freshPeer, &m_candidate->nonce))
                wifi.sendToCandidate(connection, std::move(*challenge));
            else
                refuseCandidate(wifi, connection, {});
            return;
        }
    }
    CandidateHandshake& candidate = *m_candidate;
    const Bytes& clientNonce = *hello->nonce;
    const Bytes hostNonce = candidate.nonce;
    const std::optional<std::string> code = m_link.m_defaults->pairingCode();
    bool proofValid = false;
    // A proof is judged only when a code exists and attempts are not paused. A hello without a
    // proof therefore does not count as a failed attempt, and codeRefusal() learns whether a code
    // was really tested.
    const bool checked = code && hello->pairProof && m_link.m_pairing.m_attempts.allowed();
    if (checked) {
        proofValid = PairProof::verify(
            *hello->pairProof, *code, link::clientProofLabel, peerKey, ownKey, clientNonce, hostNonce);
        if (!proofValid)
            m_link.m_pairing.pairingFailed();
    }
    // Either ground is enough: a pinned key needs no proof, and a valid proof needs no pin.
    if (!pinned && !proofValid) {
        refuseCandidate(wifi, connection, m_link.m_pairing.codeRefusal(checked));
        return;
    }
    std::optional<Bytes> replyProof;
    if (proofValid) {
        m_link.m_pairing.m_attempts.succeeded();
        // As on the live connection: our proof goes only to a peer that has just shown the code.
        replyProof = PairProof::make(*code, link::hostProofLabel, peerKey, ownKey, clientNonce, hostNonce);
    }
    auto reply
        = m_link.m_admission.makeHello(TransportKind::wifi, true, replyProof, false, freshPeer, &hostNonce);
    if (!reply) {
        refuseCandidate(wifi, connection, {});
        return;
    }
    // The reply carries our nonce, which the peer needs to derive the same cipher, so it must
    // leave before the sealed heartbeat.
    wifi.sendToCandidate(connection, std::move(*reply));
    // Renewed after both proofs were computed from the local copy of the code, so a code that has
    // paired one tablet is not left for the next.
    if (proofValid)
        m_link.m_pairing.renewPairingCode();
    try {
        candidate.cipher = m_link.m_crypto.cipher(peerKey, clientNonce, hostNonce, false);
    } catch (const std::exception& error) {
        m_link.logEvent(encryptedConnectionFailedLine(error));
        refuseCandidate(wifi, connection, {});
        return;
    }
    // Keeps the latest hello for the promotion; in a continued handshake its nonce equals the
    // stored one, so the cipher still belongs to it.
    candidate.hello = *hello;
    candidate.account = account;
    // A sealed frame at once proves our key to it; its own first sealed frame proves its key.
    LinkMessage heartbeat;
    heartbeat.type = MessageType::heartbeat;
    heartbeat.tSender = m_link.now();
    wifi.sendToCandidate(connection, std::move(heartbeat), candidate.cipher);
}

void LinkCandidateAdmission::candidateFrame(
    std::uint64_t connection, LinkMessage message, WiFiTransport& wifi)
{
    // Nothing began with it yet, or it sent before it had our keys: nothing can open it (the
    // live connection's waiting filter drops such frames the same way).
    if (!m_candidate || m_candidate->connection != connection)
        return;
    CandidateHandshake& candidate = *m_candidate;
    if (!candidate.keyless) {
        if (!candidate.cipher)
            return;
        try {
            // Opens the payload in place, so what is queued below is already plain.
            candidate.cipher->openPayload(message.payload, message.wireType(), message.seq);
        } catch (const LinkCryptoError&) {
            refuseCandidate(wifi, connection, {});
            return;
        }
    }
    // The frame that proves the peer is queued too, since it may be a real message and not just a
    // heartbeat.
    candidate.opened.push_back(std::move(message));
    if (!candidate.proven) {
        candidate.proven = true;
        wifi.admitCandidate(connection);
    }
}

void LinkCandidateAdmission::candidatePromoted(
    const WiFiTransport::CandidateEvent& event, const std::shared_ptr<StrokeTransport>& transport)
{
    if (!m_candidate || m_candidate->connection != event.connection)
        return;
    // Taken out of the member first, so the calls below that reach into the session find no
    // candidate left.
    CandidateHandshake candidate = std::move(*m_candidate);
    m_candidate.reset();
    if (!event.afterDrop)
        m_link.logEvent(
            "A second tablet proved itself and replaced the connected one: " + candidate.hello.deviceName);
    if (candidate.keyless) {
        // Voids whatever keyed session the transport had and takes it out of the waiting state
        // before admit(); otherwise the filter would drop this peer's clear messages.
        m_link.m_admission.m_handshake.keyless(*transport);
        m_link.m_wire.frames().clear(*transport, false);
        m_link.m_admission.adoptInstance(candidate.hello);
        m_link.setEncrypted(false);
        m_link.m_admission.admit(candidate.hello, transport);
    } else if (!candidate.cipher) {
        // Only challenged when the live connection went: the handshake goes on as the live one's.
        m_link.m_wire.frames().clear(*transport, true);
        // With the hello and our nonce carried over, the peer's answer to the challenge already
        // sent still matches. Nothing is queued in this case, because candidateFrame() drops keyed
        // frames that come before the cipher.
        m_link.m_admission.m_handshake.adopt(*transport, candidate.hello, std::move(candidate.nonce));
        return;
    } else {
        // The same cipher object moves over, so its state carries on from the frames already
        // exchanged.
        m_link.m_wire.frames().install(candidate.cipher, *transport);
        m_link.m_admission.m_handshake.awaitProof(
            *transport, { candidate.hello, *candidate.hello.identityKey, candidate.account });
        if (!candidate.proven)
            return; // its first sealed frame, now on the live connection, proves it
        m_link.m_admission.proofArrived(transport);
    }
    // Goes to dispatch() and not through the frame filter, because these payloads were opened on
    // arrival and would fail a second opening. This runs after the admission, in arrival order.
    for (auto& message : candidate.opened)
        m_link.m_inbound.dispatch(std::move(message), transport);
}

} // namespace glyphory
