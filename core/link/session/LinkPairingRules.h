#pragma once
// Who may pair with the link session: the host's code and its count of wrong attempts (with the
// pause after too many), the test a keyless hello must pass, and the client's code and its wish
// for a sealed session. The host's Wi-Fi transports screen keyless hellos by the same rules on
// their own thread (installAcceptance), reading only what is shared safely.
//
// Part of LinkManager: main thread, like the session that owns it.

#include "core/link/session/PairingAttempts.h"
#include "core/wire/HandshakePayloads.h"

#include <functional>
#include <optional>
#include <string>

namespace glyphory {

class LinkManager;

class LinkPairingRules {
public:
    explicit LinkPairingRules(LinkManager& link);

    void setAcceptsPeer(std::function<bool(const HelloPayload&)> accepts);
    // Gives the host's Wi-Fi transports the rules they screen keyless hellos by.
    void installAcceptance();
    void setPairingToken(std::optional<std::string> token);
    void setEncryptionEnabled(bool enabled);
    void forgetPairing();

    // A checked code was wrong: counted, and the event log told of a new code or a pause.
    void pairingFailed();
    // A code that paired once never pairs again: draws the next one.
    void renewPairingCode();
    // Why a code attempt is refused now: paused (with the seconds left), a wrong code (`checked`),
    // or no code at all.
    PairingRefusal codeRefusal(bool checked) const;

private:
    friend class LinkManager;
    friend class LinkAdmission;
    friend class LinkCandidateAdmission;
    friend class LinkInbound;

    LinkManager& m_link;
    PairingAttempts m_attempts;
    std::function<bool(const HelloPayload&)> m_acceptsPeer;
    std::optional<std::string> m_pairingToken; // client: the code our hello presents
    bool m_encryptionEnabled = false; // client: we insist on a sealed session
};

} // namespace glyphory
