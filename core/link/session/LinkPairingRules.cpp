// The pairing proof, and the pairing settings of the link session: who may pair, the code, the
// count of failed attempts and the pause after too many.

#include "core/link/session/LinkPairingRules.h"

#include "core/link/session/LinkHandshake.h"
#include "core/link/session/LinkManager.h"
#include "core/link/session/PairingCode.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/wire/BigEndian.h"

#include <QPointer>

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace glyphory {

namespace PairProof {

namespace {
// Both ends must join the parts in this same order, client before host, or their MACs differ. The
// label is part of the authenticated bytes, so a proof made under one label does not verify under
// another.
Bytes message(
    std::string_view label, ByteView clientKey, ByteView hostKey, ByteView clientNonce, ByteView hostNonce)
{
    Bytes m(label.begin(), label.end());
    for (const ByteView part : { clientKey, hostKey, clientNonce, hostNonce })
        m.insert(m.end(), part.begin(), part.end());
    return m;
}

// Hashing gives a key of 32 bytes whatever the length of the code. A library failure throws, so a
// digest that was never filled in is not used as a key.
Bytes codeKey(const std::string& code)
{
    Bytes digest(32);
    unsigned int size = 0;
    if (EVP_Digest(code.data(), code.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32)
        throw LinkCryptoError(LinkCryptoError::Kind::library);
    return digest;
}
} // namespace

// The MAC covers both public values and both nonces, so a proof from a handshake with other nonces
// does not match this one.
Bytes make(const std::string& code, std::string_view label, ByteView clientKey, ByteView hostKey,
    ByteView clientNonce, ByteView hostNonce)
{
    const auto mac
        = crypto::hmacSha256(codeKey(code), message(label, clientKey, hostKey, clientNonce, hostNonce));
    return Bytes(mac.begin(), mac.end());
}

// Recomputes the proof from our own view of the handshake. The size is compared first because the
// peer chooses the length of what it sends. A failure inside make comes out as an exception, not
// as false.
bool verify(ByteView proof, const std::string& code, std::string_view label, ByteView clientKey,
    ByteView hostKey, ByteView clientNonce, ByteView hostNonce)
{
    const Bytes expected = make(code, label, clientKey, hostKey, clientNonce, hostNonce);
    return proof.size() == expected.size() && crypto::constantTimeEqual(proof, expected);
}

} // namespace PairProof

LinkPairingRules::LinkPairingRules(LinkManager& link)
    : m_link(link)
    , m_attempts(link.m_clock)
{ }

// The counting and its consequences lie in m_attempts; this only turns the outcome into a log
// entry. It is reached on the main thread, also for codes refused on a transport's thread.
void LinkPairingRules::pairingFailed()
{
    switch (m_attempts.failed()) {
    case PairingAttempts::Outcome::counted:
        break;
    case PairingAttempts::Outcome::codeReplaced:
        m_link.logEvent("Pairing code replaced after repeated wrong attempts");
        break;
    case PairingAttempts::Outcome::paused:
        m_link.logEvent("Pairing paused after repeated wrong codes");
        break;
    }
}

void LinkPairingRules::renewPairingCode()
{
    // Stored before the signal, so a listener that reads the code on hearing it finds the new one.
    m_link.m_defaults->setPairingCode(drawPairingCode());
    m_link.logEvent("Pairing code used; a new code was drawn");
    Q_EMIT m_link.pairingCodeChanged();
}

PairingRefusal LinkPairingRules::codeRefusal(bool checked) const
{
    // The pause is looked at before `checked`, so a wrong code during a pause is reported as
    // paused.
    if (!m_attempts.allowed()) {
        const double left = m_attempts.gate()->load() - m_link.now();
        // Rounded up, and at least 1: with 12.3 seconds left the peer is told 13, and with 0.2
        // left, or a pause that ran out since the test above, it is told 1.
        return { PairingRefusal::Reason::pairingPaused,
            static_cast<std::int64_t>(std::ceil(std::clamp(left, 1.0, PairingAttempts::longestPause))) };
    }
    return { checked ? PairingRefusal::Reason::wrongCode : PairingRefusal::Reason::notPaired, std::nullopt };
}

void LinkPairingRules::setAcceptsPeer(std::function<bool(const HelloPayload&)> accepts)
{
    m_acceptsPeer = std::move(accepts);
    // The transports' callbacks hold a copy of the function, so a new one reaches them only by
    // installing them again.
    installAcceptance();
}

void LinkPairingRules::installAcceptance()
{
    if (m_link.m_role != LinkRole::host)
        return;
    // Locals, so that the lambdas capture these values and not `this`. The main thread can then
    // replace m_acceptsPeer without touching the copy in use. The defaults and the clock are
    // captured as plain pointers and must outlive the callbacks.
    const auto accepts = m_acceptsPeer;
    Defaults* defaults = m_link.m_defaults;
    const auto blockedUntil = m_attempts.gate();
    const Clock* clock = &m_link.m_clock;
    QPointer<LinkManager> self(&m_link);
    // Runs on the transport's thread: it reads only what is shared safely, and counts a refused
    // code on the main thread.
    for (const auto& transport : m_link.m_transports)
        if (auto* wifi = dynamic_cast<WiFiTransport*>(transport.get())) {
            // Tells the refused peer why, as codeRefusal does on the main thread.
            wifi->setRefusalBody([=](const HelloPayload& hello) {
                // The reasons are tried in the order the acceptance below tests them, so the
                // answer names the rule that refused.
                PairingRefusal why;
                if (!defaults->allowKeylessHello())
                    why.reason = PairingRefusal::Reason::keylessOff;
                else if (const double left = blockedUntil->load() - clock->uptime(); left > 0) {
                    why.reason = PairingRefusal::Reason::pairingPaused;
                    why.retryAfter = static_cast<std::int64_t>(
                        std::ceil(std::clamp(left, 1.0, PairingAttempts::longestPause)));
                } else
                    why.reason = hello.pairingToken ? PairingRefusal::Reason::wrongCode
                                                    : PairingRefusal::Reason::notPaired;
                return why.encode();
            });
            wifi->setPeerAcceptance([=](const HelloPayload& hello) {
                if (hello.identityKey)
                    return true; // its proof is checked by the handshake
                if (!defaults->allowKeylessHello())
                    return false;
                // Tested before the code is looked at: during a pause even the right code is
                // refused, and no attempt is counted.
                if (clock->uptime() < blockedUntil->load())
                    return false;
                // With no function set, a keyless hello is refused; calling an empty std::function
                // would throw.
                const bool accepted = accepts && accepts(hello);
                // Only a hello that brought a code counts as an attempt. The verdict is returned
                // at once, and the count follows from the main thread's event loop.
                if (!accepted && hello.pairingToken)
                    QMetaObject::invokeMethod(
                        self.data(),
                        [self] {
                            if (self)
                                self->m_pairing.pairingFailed();
                        },
                        Qt::QueuedConnection);
                return accepted;
            });
        }
}

void LinkPairingRules::setPairingToken(std::optional<std::string> token)
{
    m_pairingToken = std::move(token);
    // Only a new code ends a suspension; clearing the code leaves the client as it is. If the link
    // is not started, the flags are cleared and no dialing begins here.
    if (m_link.m_role == LinkRole::client && m_pairingToken && m_link.m_admission.m_dialingSuspended) {
        m_link.m_admission.m_dialingSuspended = false;
        m_link.m_admission.m_lastRejected = false;
        if (m_link.m_started)
            m_link.startAllowed();
    }
}

void LinkPairingRules::setEncryptionEnabled(bool enabled)
{
    // An unchanged setting must not tear down a running session.
    if (enabled == m_encryptionEnabled)
        return;
    m_encryptionEnabled = enabled;
    // A running client restarts so that the new wish holds from the start of a session. A host
    // only stores the value.
    if (m_link.m_role == LinkRole::client && m_link.m_started) {
        m_link.stop();
        m_link.m_admission.m_dialingSuspended = false;
        m_link.start();
    }
}

void LinkPairingRules::forgetPairing()
{
    // Crypto state, token and code are dropped before the restart, so the next session does not
    // begin with them. A link that is not started is only cleared.
    m_link.m_crypto.forget();
    m_pairingToken.reset();
    m_link.m_defaults->setPairingCode(std::nullopt);
    if (m_link.m_started) {
        m_link.stop();
        m_link.m_admission.m_dialingSuspended = false;
        m_link.start();
    }
}

} // namespace glyphory
