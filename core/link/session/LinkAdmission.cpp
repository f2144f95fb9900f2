#include "core/link/session/LinkAdmission.h"

#include "core/link/session/LinkHandshake.h"

#include "core/link/crypto/LinkLabels.h"
#include "core/link/session/LinkManager.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/support/MainWork.h"
#include "core/wire/LinkLog.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace glyphory {

namespace {

constexpr std::string_view capabilityExportControl = "exportControl";
constexpr std::string_view capabilityPairChallenge = "pairChallenge";

bool sameKey(const std::optional<Bytes>& stored, const Bytes& presented)
{
    return stored && stored->size() == presented.size() && crypto::constantTimeEqual(*stored, presented);
}

} // namespace

LinkAdmission::LinkAdmission(LinkManager& link)
    : m_link(link)
{ }

void LinkAdmission::prepareIdentity()
{
    if (m_identityReady.valid())
        return;
    // The first keyed handshake would otherwise make our identity key on the main thread (tens
    // of milliseconds): make it now, on a thread of its own that ends with the work (so
    // OpenSSL's per-thread state goes with it); the handshake waits on the identity's own lock
    // should it come first.
    m_identityReady = std::async(std::launch::async, [crypto = m_link.m_crypto] {
        try {
            crypto.publicKey();
        } catch (const std::exception& error) {
            // The handshake meets the same failure and reports it to the event log.
            qCWarning(linkLog, "The link identity could not be prepared: %s", error.what());
        }
    });
}

void LinkAdmission::waitForIdentity()
{
    if (m_identityReady.valid())
        m_identityReady.wait();
}

std::optional<LinkMessage> LinkAdmission::makeHello(TransportKind kind, bool includeKey,
    std::optional<Bytes> proof, bool challenge, bool freshPeer, const Bytes* nonce)
{
    const bool keyed
        = includeKey || (m_link.m_role == LinkRole::client && m_link.m_pairing.m_encryptionEnabled);
    HelloPayload hello;
    hello.protocolVersion = 1;
    hello.role = m_link.m_role == LinkRole::client ? "client" : "host";
    hello.deviceName = m_link.m_deviceName;
    hello.instanceID = m_link.m_instanceID;
    // A new instance of the peer numbers its messages from 1: what we received from the one
    // before must not acknowledge any of them.
    hello.lastReceivedSeq = freshPeer ? 0 : m_link.m_wire.acknowledgementPoint();
    if (m_link.m_role == LinkRole::client && !keyed)
        hello.pairingToken = m_link.m_pairing.m_pairingToken;
    hello.capabilities = std::set<std::string> { std::string(capabilityExportControl) };
    if (challenge)
        hello.capabilities->insert(std::string(capabilityPairChallenge));
    hello.pairProof = std::move(proof);
    std::string text;
    try {
        if (keyed) {
            hello.identityKey = m_link.m_crypto.publicKey();
            hello.nonce = nonce ? *nonce : m_handshake.ensureNonce(kind);
        }
        text = json::encodeCompact(hello);
    } catch (const std::exception& error) {
        m_link.logEvent(encryptedConnectionFailedLine(error));
        return std::nullopt;
    }
    LinkMessage message;
    message.type = MessageType::hello;
    message.tSender = m_link.now();
    message.payload.assign(text.begin(), text.end());
    return message;
}

void LinkAdmission::sendHello(
    StrokeTransport& transport, bool includeKey, std::optional<Bytes> proof, bool challenge, bool freshPeer)
{
    auto message = makeHello(transport.kind(), includeKey, std::move(proof), challenge, freshPeer);
    if (!message) {
        transport.stop();
        return;
    }
    // A hello never passes the frame filter: it is never sealed and never held back.
    transport.send(std::move(*message));
}

void LinkAdmission::handleHello(const LinkMessage& message, const std::shared_ptr<StrokeTransport>& transport,
    const std::optional<HelloPayload>& hello)
{
    const double since = m_link.now();
    const MainWork::Scope section = MainWork::enter("link control");
    struct Finish {
        LinkManager* self;
        double since;
        ~Finish() { self->finishMainWork("link control", since); }
    } finish { &m_link, since };
    if (!m_link.m_started)
        return;
    if (message.type == MessageType::pairingRejected) {
        if (m_link.m_role == LinkRole::client) {
            m_lastRejected = true;
            m_needsRepair = m_link.m_pairing.m_encryptionEnabled;
            m_dialingSuspended = true;
            m_link.setEncrypted(false);
            m_link.stopAll();
        }
        return;
    }
    if (!hello)
        return;
    if (!hello->identityKey) {
        keylessAdmission(*hello, transport);
        return;
    }
    if (m_link.m_role == LinkRole::client && !m_link.m_pairing.m_encryptionEnabled)
        return;
    verifyPairProof(*hello, transport);
}

void LinkAdmission::keylessAdmission(
    const HelloPayload& hello, const std::shared_ptr<StrokeTransport>& transport)
{
    if (m_link.m_role == LinkRole::client && m_link.m_pairing.m_encryptionEnabled) {
        m_link.logEvent("Mac did not negotiate an encrypted connection");
        m_needsRepair = m_lastRejected = m_dialingSuspended = true;
        m_link.stopAll();
        return;
    }
    if (m_link.m_role == LinkRole::host) {
        // The code would travel in clear: only where the user has allowed keyless tablets.
        const bool allowed = m_link.m_defaults->allowKeylessHello();
        const bool attempts = m_link.m_pairing.m_attempts.allowed();
        const bool accepted
            = allowed && attempts && m_link.m_pairing.m_acceptsPeer && m_link.m_pairing.m_acceptsPeer(hello);
        if (!accepted) {
            // The Wi-Fi transport's screening counts a wrong code when it refuses it first. A
            // code refused unread during a pause is no failed attempt.
            if (allowed && attempts && hello.pairingToken && !dynamic_cast<WiFiTransport*>(transport.get()))
                m_link.m_pairing.pairingFailed();
            refuse(*transport,
                allowed ? m_link.m_pairing.codeRefusal(attempts && hello.pairingToken)
                        : PairingRefusal { PairingRefusal::Reason::keylessOff, std::nullopt });
            return;
        }
        m_link.m_pairing.m_attempts.succeeded();
    }
    // A keyless peer proves nothing: whatever a keyed hello left waiting for its proof is void.
    m_handshake.keyless(*transport);
    m_link.m_wire.frames().clear(*transport, false);
    // Reset for a new instance before answering, so the answer acknowledges none of its
    // messages on behalf of the instance before.
    adoptInstance(hello);
    if (m_link.m_role == LinkRole::host)
        sendHello(*transport, false, std::nullopt, false);
    m_link.setEncrypted(false);
    admit(hello, transport);
}

bool LinkAdmission::verifyPairProof(
    const HelloPayload& hello, const std::shared_ptr<StrokeTransport>& transport)
{
    const TransportKind kind = transport->kind();
    const Bytes& peerKey = *hello.identityKey;
    if (peerKey.size() != crypto::x25519KeySize || !hello.nonce
        || hello.nonce->size() != LinkCipher::nonceSize) {
        refuse(*transport);
        return false;
    }
    Bytes ownKey;
    try {
        ownKey = m_link.m_crypto.publicKey();
    } catch (const std::exception& error) {
        m_link.logEvent(encryptedConnectionFailedLine(error));
        refuse(*transport);
        return false;
    }
    const std::string account
        = std::string(m_link.m_role == LinkRole::client ? "mac:" : "ipad:") + base64Encode(peerKey);
    const bool pinned = sameKey(m_link.m_crypto.pinned(account), peerKey);
    const bool freshPeer = hello.instanceID != m_lastPeerInstanceID;

    if (m_link.m_role == LinkRole::host) {
        if (!m_handshake.continues(kind, hello)) {
            if (m_handshake.sealed(*transport)) {
                // A proven tablet holds this transport: a newcomer gets no handshake while it
                // does, so it cannot touch the live session's keys. The transport keeps the
                // newcomer aside and hands this hello up again should the tablet's connection
                // drop (a tablet that redialled), or closes it after its 10 s.
                m_link.logEvent("Ignored a second tablet's hello while the paired tablet is connected");
                return false;
            }
            m_link.m_wire.frames().clear(*transport, true);
            // A handshake left waiting for its first sealed frame is over: its cipher is gone,
            // and no later frame may count as its proof.
            m_handshake.begin(*transport, hello);
            try {
                m_handshake.ensureNonce(kind);
            } catch (const std::exception& error) {
                m_link.logEvent(encryptedConnectionFailedLine(error));
                refuse(*transport);
                return false;
            }
            if (!pinned) {
                sendHello(*transport, true, std::nullopt, true, freshPeer);
                return false;
            }
        }
    }
    const Bytes* own = m_handshake.nonce(kind);
    if (!own)
        return false;
    const Bytes ownNonce = *own;
    const Bytes& peerNonce = *hello.nonce;
    const bool host = m_link.m_role == LinkRole::host;
    const Bytes& clientKey = host ? peerKey : ownKey;
    const Bytes& hostKey = host ? ownKey : peerKey;
    const Bytes& clientNonce = host ? peerNonce : ownNonce;
    const Bytes& hostNonce = host ? ownNonce : peerNonce;
    const std::optional<std::string> code
        = host ? m_link.m_defaults->pairingCode() : m_link.m_pairing.m_pairingToken;

    std::optional<Bytes> replyProof;
    if (host) {
        // Only a proof that is actually checked counts: during a pause nothing is checked, so
        // nothing is counted and the pause is not stretched by the right code either.
        bool proofValid = false;
        const bool checked = code && hello.pairProof && m_link.m_pairing.m_attempts.allowed();
        if (checked) {
            proofValid = PairProof::verify(
                *hello.pairProof, *code, link::clientProofLabel, clientKey, hostKey, clientNonce, hostNonce);
            // Every wrong proof counts, a pinned key's as well: the key is public.
            if (!proofValid)
                m_link.m_pairing.pairingFailed();
        }
        if (!pinned && !proofValid) {
            refuse(*transport, m_link.m_pairing.codeRefusal(checked));
            return false;
        }
        if (proofValid) {
            m_link.m_pairing.m_attempts.succeeded();
            // Our proof is an HMAC keyed by the code over values the peer knows: it goes only
            // to a peer that has just shown it knows the code, or anyone could test every code
            // against it offline.
            replyProof
                = PairProof::make(*code, link::hostProofLabel, clientKey, hostKey, clientNonce, hostNonce);
        }
        sendHello(*transport, true, replyProof, false, freshPeer);
        // The tablet's proof travelled in clear and is just as good an offline test of the
        // code: a code that paired once never pairs again.
        if (proofValid)
            m_link.m_pairing.renewPairingCode();
    } else {
        const bool hostProofValid = code && hello.pairProof
            && PairProof::verify(
                *hello.pairProof, *code, link::hostProofLabel, clientKey, hostKey, clientNonce, hostNonce);
        auto answer = [&] {
            std::optional<Bytes> proof;
            if ((!pinned || m_needsRepair) && m_link.m_pairing.m_pairingToken)
                proof = PairProof::make(*m_link.m_pairing.m_pairingToken, link::clientProofLabel, clientKey,
                    hostKey, clientNonce, hostNonce);
            m_handshake.answering(kind, hello);
            sendHello(*transport, true, proof, false, freshPeer);
        };
        const bool challenged
            = hello.capabilities && hello.capabilities->count(std::string(capabilityPairChallenge));
        if (challenged || (!pinned && !hello.pairProof)) {
            answer();
            return false;
        }
        if (!pinned && !hostProofValid) {
            clientRefusal();
            return false;
        }
    }

    std::shared_ptr<LinkCipher> cipher;
    try {
        cipher = m_link.m_crypto.cipher(peerKey, clientNonce, hostNonce, !host);
    } catch (const std::exception& error) {
        m_link.logEvent(encryptedConnectionFailedLine(error));
        refuse(*transport);
        return false;
    }
    // Installed before the next frame is read: the peer's first sealed frame must open.
    m_link.m_wire.frames().install(std::move(cipher), *transport);
    // These nonces are spent: any later hello, a replay included, starts a handshake of its own.
    m_handshake.awaitProof(*transport, { hello, peerKey, account });
    // A sealed frame at once proves our key to the peer without waiting for the heartbeat.
    LinkMessage heartbeat;
    heartbeat.type = MessageType::heartbeat;
    heartbeat.tSender = m_link.now();
    m_link.m_wire.frames().send(heartbeat, *transport);
    return true;
}

void LinkAdmission::proofArrived(const std::shared_ptr<StrokeTransport>& transport)
{
    const auto proven = m_handshake.proven(*transport);
    if (!proven)
        return;
    // Writing the pin again costs a synced file write on every reconnection; only a new or
    // changed key needs it.
    if (!sameKey(m_link.m_crypto.pinned(proven->account), proven->identityKey))
        m_link.m_crypto.pin(proven->identityKey, proven->account);
    m_link.setEncrypted(true);
    admit(proven->hello, transport);
}

void LinkAdmission::adoptInstance(const HelloPayload& hello)
{
    if (hello.instanceID == m_lastPeerInstanceID)
        return;
    // An instance we served before another one took over goes on with its own numbering.
    const auto back = m_resumePoints.take(hello.instanceID);
    if (m_lastPeerInstanceID) {
        m_resumePoints.left(*m_lastPeerInstanceID, m_link.m_wire.position());
        // A new peer application starts our numbering again at 1; one that comes back takes it
        // after the last message it says it received (a number we gave it).
        const std::uint64_t after = back && hello.lastReceivedSeq < back->nextSeq ? hello.lastReceivedSeq : 0;
        m_link.m_wire.renumberUnacked(after + 1);
        LinkStats stats = m_link.m_stats;
        stats.bufferDepth = static_cast<std::int64_t>(m_link.m_wire.unacknowledgedCount());
        m_link.setStats(stats);
    }
    m_link.m_wire.resetReceiving(back ? back->received : 0);
    // Its uptime clock is another one too: samples against the old clock would read as drift.
    m_link.m_keepAlive.resetClock();
    m_lastPeerInstanceID = hello.instanceID;
}

void LinkAdmission::admit(const HelloPayload& hello, const std::shared_ptr<StrokeTransport>& transport)
{
    if (m_link.m_role == LinkRole::client)
        m_lastRejected = false;
    m_needsRepair = false;
    adoptInstance(hello);
    m_peerCapabilities = hello.capabilities.value_or(std::set<std::string> {});
    m_link.m_wire.acknowledge(hello.lastReceivedSeq);
    if (auto* wifi = dynamic_cast<WiFiTransport*>(transport.get()))
        wifi->markReliableReady(hello.instanceID);
    m_link.setPeerName(hello.deviceName);
    m_link.m_wire.resendUnacked(*transport);
    if (m_link.m_role == LinkRole::host)
        m_link.logEvent("Tablet admitted: " + hello.deviceName
            + (m_link.m_isEncrypted ? " (encrypted)" : " (not encrypted)"));
    // Only an admitted peer makes the session connected; the route, and with it the clock-sync
    // burst, starts now that frames on the transport can pass.
    m_handshake.admit(transport->kind());
    m_link.routeChanged();
    Q_EMIT m_link.admitted();
}

void LinkAdmission::refuse(StrokeTransport& transport, const PairingRefusal& why)
{
    if (auto* wifi = dynamic_cast<WiFiTransport*>(&transport)) {
        wifi->rejectInbound(why.encode());
        return;
    }
    LinkMessage refusal;
    refusal.type = MessageType::pairingRejected;
    refusal.tSender = m_link.now();
    refusal.payload = why.encode();
    transport.send(std::move(refusal));
    transport.stop();
}

void LinkAdmission::clientRefusal()
{
    m_needsRepair = m_lastRejected = m_dialingSuspended = true;
    m_link.stopAll();
}

void LinkAdmission::encryptedFrameRejected(const std::shared_ptr<StrokeTransport>& transport)
{
    m_link.logEvent("Encrypted frame rejected");
    qCCritical(linkLog, "Encrypted frame rejected");
    m_link.setEncrypted(false);
    m_link.m_wire.frames().clear(*transport, true);
    m_handshake.rejected(*transport);
    transport->stop();
    if (m_link.m_started && !m_dialingSuspended)
        transport->start();
}

} // namespace glyphory
