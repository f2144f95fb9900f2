#pragma once
// The one link session with the tablet: it owns the transports' route, the session's observable
// state and the queue of inbound messages for one reader, and sends the application's messages.
// The rest is done by objects of its own, each on the same thread:
//   - LinkInbound reads each transport's states and frames in the order they were pushed and
//     hands each message to admission, keep-alive or the reader's queue;
//   - LinkAdmission runs the hello handshake (keyless by code, keyed by code proof or pinned key)
//     and admits a proven peer; LinkPairingRules holds who may pair (codes, attempts, the pause);
//     LinkCandidateAdmission answers a second tablet while the first keeps the link;
//   - LinkKeepAlive keeps the link alive and measured (heartbeats, statistics, clock sync).
//
// Threads: a main-thread object. Every member runs on the thread the manager lives on; the
// transports' streams are read there too (a transport's notifier only posts a wake-up), so
// each inbound frame is opened, and a hello's cipher installed, before the next frame is read.
// Nothing here blocks: sends only queue on the transport.
//
// Timers run on the environment's clock, scheduled on the manager's thread;
// the clock must outlive the manager.
//
// Failures never reach callers as errors (except the two awaiting operations, which throw
// TransferCancelledError): they become event-log lines, the state and the flags.

#include "core/link/crypto/LinkCryptoProvider.h"
#include "core/link/session/LinkAdmission.h"
#include "core/link/session/LinkCandidateAdmission.h"
#include "core/link/session/LinkInbound.h"
#include "core/link/session/LinkKeepAlive.h"
#include "core/link/session/LinkMode.h"
#include "core/link/session/LinkPairingRules.h"
#include "core/link/session/LinkStats.h"
#include "core/link/session/LinkWireState.h"
#include "core/link/session/PairingAttempts.h"
#include "core/link/transport/StrokeTransport.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/support/Clock.h"
#include "core/support/Defaults.h"
#include "core/wire/HandshakePayloads.h"
#include "core/wire/LinkServices.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace glyphory {

class LinkManager final : public QObject, public LinkServices {
    Q_OBJECT
    Q_PROPERTY(QString state READ stateText NOTIFY stateChanged)
    Q_PROPERTY(QString peerName READ peerNameText NOTIFY peerNameChanged)
    Q_PROPERTY(bool isEncrypted READ isEncrypted NOTIFY isEncryptedChanged)
    Q_PROPERTY(QVariantMap stats READ statsMap NOTIFY statsChanged)
    Q_PROPERTY(QStringList eventLog READ eventLogList NOTIFY eventLogChanged)

public:
    using Mode = LinkMode; // its settings text: linkModeText, linkModeFromText

    // What the session works in; all must outlive it.
    struct Environment {
        Defaults& defaults; // the link mode, the pairing settings
        LinkFileStore& keys; // the identity and the pinned peers
        const Clock& clock; // time and timers
    };
    struct Options {
        std::optional<LinkCryptoProvider> crypto; // the standard provider over the keys when none
        std::optional<std::string> deviceName; // WiFiTransport::localDeviceName() when none
    };

    static constexpr std::size_t eventLogLimit = 40;
    static constexpr int maxFailedPairings = PairingAttempts::limit;
    static constexpr double heartbeatTick = 0.5, heartbeatEvery = 1.0, statisticsEvery = 1.0,
                            resyncEvery = 10.0, pingSpacing = 0.05;
    static constexpr int pingsPerBurst = 8;
    static constexpr std::size_t backlogWarnMessages = 2000;
    static constexpr std::int64_t backlogWarnBytes = 64'000'000;

    LinkManager(LinkRole role, std::vector<std::shared_ptr<StrokeTransport>> transports,
        Environment environment, Options options, QObject* parent = nullptr);
    ~LinkManager() override;

    void start();
    void stop();

    // --- Sending ---
    template<class Payload> void send(MessageType type, const Payload& payload)
    {
        if (m_state != LinkState::connected && isLive(type))
            return;
        std::string text;
        try {
            text = json::encodeCompact(payload);
        } catch (const std::exception&) {
            return; // a value that does not encode is dropped without a word
        }
        sendData(type, Bytes(text.begin(), text.end()));
    }
    // The message as numbered and sent (or kept for a resend); none when it was dropped.
    SentMessage sendData(MessageType type, Bytes payload);
    void sendTestBurst(int count);
    QCoro::Task<void> sendWindowedBody(MessageType type, Bytes body, std::stop_token stop) override;
    QCoro::Task<void> waitForAcknowledgements(std::stop_token stop) override;
    std::size_t unacknowledgedCount() { return m_wire.unacknowledgedCount(); }

    // --- Receiving: one reader. takeReceived() marks the message consumed. ---
    std::optional<LinkMessage> takeReceived();
    // Where the reader hands back the payloads of large messages it is done with (from any
    // thread), so that later frames are received into that memory; none when no transport
    // reuses it.
    std::shared_ptr<ReceiveBuffers> receiveBuffers() const;

    // --- Clock ---
    void restartClockSync() { m_keepAlive.restartClockSync(); }
    double localTime(double senderTime) const { return senderTime - m_stats.clockOffsetMs / 1000; }

    // --- Pairing ---
    // Host: decides on keyless hellos (they are refused without it, and always unless the
    // "link.allowKeylessHello" setting is on).
    void setAcceptsPeer(std::function<bool(const HelloPayload&)> accepts)
    {
        m_pairing.setAcceptsPeer(std::move(accepts));
    }
    // Host: called after `maxFailedPairings` failed code attempts; it must draw a new code.
    // Without it, code attempts are refused for a backing-off while instead.
    void setOnPairingCodeExhausted(std::function<void()> exhausted)
    {
        m_pairing.m_attempts.setOnExhausted(std::move(exhausted));
    }
    // Client: the code our hello presents, and whether we insist on a sealed session.
    void setPairingToken(std::optional<std::string> token) { m_pairing.setPairingToken(std::move(token)); }
    void setEncryptionEnabled(bool enabled) { m_pairing.setEncryptionEnabled(enabled); }
    void forgetPairing() { m_pairing.forgetPairing(); }
    void setOnMainWork(std::function<void(const std::string&, int)> f) { m_onMainWork = std::move(f); }
    // Diagnostics tools: told every hello and refusal that arrives, before it is handled.
    void setHelloObserver(std::function<void(const LinkMessage&)> f) { m_helloObserver = std::move(f); }
    void setOnAcknowledged(std::function<void(const LinkMessage&)> f)
    {
        m_wire.setAcknowledged(std::move(f));
    }

    // --- Observable state ---
    LinkRole role() const { return m_role; }
    LinkState state() const { return m_state; }
    QString stateText() const { return QString::fromUtf8(linkStateText(m_state).data()); }
    std::optional<TransportKind> activeTransport() const { return m_activeTransport; }
    const std::map<TransportKind, LinkState>& transportStates() const { return m_transportStates; }
    bool warnedBacklog() const { return m_warnedBacklog; }
    const std::optional<std::string>& peerName() const { return m_peerName; }
    QString peerNameText() const { return QString::fromStdString(m_peerName.value_or(std::string())); }
    bool isEncrypted() const { return m_isEncrypted; }
    const LinkStats& stats() const { return m_stats; }
    QVariantMap statsMap() const { return statsVariantMap(m_stats); }
    const std::deque<double>& rttHistory() const { return m_keepAlive.m_rttHistory; }
    const std::deque<std::string>& eventLog() const { return m_eventLog; }
    QStringList eventLogList() const;
    const std::optional<std::string>& lastEvent() const { return m_lastEvent; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    const std::set<std::string>& peerCapabilities() const { return m_admission.m_peerCapabilities; }
    const std::optional<Uuid>& lastPeerInstanceID() const { return m_admission.m_lastPeerInstanceID; }
    const Uuid& instanceID() const { return m_instanceID; }
    bool lastRejected() const { return m_admission.m_lastRejected; }
    bool needsRepair() const { return m_admission.m_needsRepair; }
    bool dialingSuspended() const { return m_admission.m_dialingSuspended; }
    int failedPairings() const { return m_pairing.m_attempts.failures(); }
    LinkWireState& wire() { return m_wire; }
    void logEvent(const std::string& line);

Q_SIGNALS:
    void stateChanged();
    void peerNameChanged();
    void isEncryptedChanged();
    void statsChanged();
    void eventLogChanged();
    // Inbound messages are waiting for takeReceived().
    void messagesReceived();
    // A peer was admitted: for a keyed peer, once its first sealed frame opened.
    void admitted();
    // The host drew a new pairing code (the one shown must change): a code pairs only once.
    void pairingCodeChanged();
    // The peer acknowledged messages: a windowed send may go on.
    void acknowledgementArrived();

private:
    friend class LinkInbound;
    friend class LinkAdmission;
    friend class LinkPairingRules;
    friend class LinkCandidateAdmission;
    friend class LinkKeepAlive;

    double now() const { return m_clock.uptime(); }
    // Until an acknowledgement is applied, or a short while has passed.
    QCoro::Task<void> waitForAcknowledgement();
    // The acknowledgements the reader's takes owe leave as one once this turn of the event
    // loop is over.
    void holdAcknowledgements();
    void updateRoute();
    // The route after a transport's state or admission changed: a new route counts a switch and
    // starts a clock-sync burst.
    void routeChanged();
    bool allows(TransportKind kind) const;
    std::shared_ptr<StrokeTransport> transportFor(TransportKind kind) const;
    void finishMainWork(const std::string& label, double since);
    void setState(LinkState state);
    void setEncrypted(bool encrypted);
    void setPeerName(std::optional<std::string> name);
    void setStats(const LinkStats& stats);
    void stopAll();
    void startAllowed();

    const LinkRole m_role;
    const std::vector<std::shared_ptr<StrokeTransport>> m_transports;
    const Clock& m_clock;
    Defaults* m_defaults;
    LinkCryptoProvider m_crypto;
    std::string m_deviceName;
    const Uuid m_instanceID;
    LinkWireState m_wire;
    // What the Wi-Fi transports' window provider reads, cleared by the destructor.
    struct WindowSource {
        std::mutex mutex;
        LinkWireState* wire = nullptr; // guarded by mutex
    };
    std::shared_ptr<WindowSource> m_windowSource = std::make_shared<WindowSource>();
    LinkStream<LinkMessage> m_received;
    bool m_consumedBatchOpen = false; // acknowledgements are held until the event loop turns

    LinkState m_state = LinkState::idle;
    std::optional<TransportKind> m_activeTransport;
    std::map<TransportKind, LinkState> m_transportStates;
    LinkStats m_stats;
    std::optional<std::string> m_peerName;
    bool m_isEncrypted = false;
    bool m_warnedBacklog = false;
    std::function<void(const std::string&, int)> m_onMainWork;
    std::function<void(const LinkMessage&)> m_helloObserver;
    Mode m_mode = Mode::automatic;
    bool m_started = false;
    bool m_hasConnectedBefore = false;
    std::deque<std::string> m_eventLog;
    std::optional<std::string> m_lastEvent;

    // Made after the state above, which they read from their constructors on.
    LinkPairingRules m_pairing { *this };
    LinkAdmission m_admission { *this };
    LinkCandidateAdmission m_candidates { *this };
    LinkKeepAlive m_keepAlive { *this };
    LinkInbound m_inbound { *this };
};

} // namespace glyphory
