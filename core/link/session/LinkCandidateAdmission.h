#pragma once
// A second tablet connection while the admitted one keeps the link (host, Wi-Fi). It gets a
// handshake of its own: our own nonce for it, its own cipher, kept here and never in the frame
// filter, so nothing it sends or makes us send touches the live tablet's keys or records. It
// replaces the live connection once it has proven itself (its first sealed frame opened: it
// holds the key it presented; or, keyless, its code was right); a wrong code, a missing proof or
// a frame that does not open is refused at once with pairingRejected.
//
// Part of LinkManager: main thread.

#include "core/link/crypto/LinkCipher.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/wire/HandshakePayloads.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class LinkManager;

class LinkCandidateAdmission {
public:
    explicit LinkCandidateAdmission(LinkManager& link);

    // What the host's Wi-Fi transport says of a second connection.
    void handleCandidateEvent(
        WiFiTransport::CandidateEvent event, const std::shared_ptr<StrokeTransport>& transport);
    // The session stopped: whatever a second connection began is over.
    void clear() { m_candidate.reset(); }

private:
    struct CandidateHandshake {
        std::uint64_t connection = 0;
        HelloPayload hello; // the hello that began it; a keyed one's nonce names the handshake
        Bytes nonce; // ours for it (keyed)
        std::shared_ptr<LinkCipher> cipher; // once we answered it as pinned or proven by code
        std::string account;
        bool keyless = false;
        bool proven = false;
        std::vector<LinkMessage> opened; // what it sent once proven, delivered when it is live
    };
    void candidateHello(std::uint64_t connection, const LinkMessage& message, WiFiTransport& wifi);
    void candidateFrame(std::uint64_t connection, LinkMessage message, WiFiTransport& wifi);
    void candidatePromoted(
        const WiFiTransport::CandidateEvent& event, const std::shared_ptr<StrokeTransport>& transport);
    void refuseCandidate(WiFiTransport& wifi, std::uint64_t connection, const PairingRefusal& why);

    LinkManager& m_link;
    std::optional<CandidateHandshake> m_candidate;
};

} // namespace glyphory
