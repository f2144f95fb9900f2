#include "core/link/session/LinkManager.h"

#include "core/lesson/SessionClock.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/support/MainWork.h"
#include "core/wire/LinkLog.h"

#include <QCoroTimer>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

namespace glyphory {

namespace {

constexpr std::array<TransportKind, 2> autoCandidates { TransportKind::usb, TransportKind::wifi };

std::vector<TransportKind> candidatesOf(LinkManager::Mode mode)
{
    switch (mode) {
    case LinkManager::Mode::wifiOnly:
        return { TransportKind::wifi };
    case LinkManager::Mode::usbOnly:
        return { TransportKind::usb };
    case LinkManager::Mode::automatic:
        break;
    }
    return { autoCandidates.begin(), autoCandidates.end() };
}

} // namespace

std::optional<LinkManager::Mode> LinkManager::modeFromText(std::string_view text)
{
    if (text == "auto")
        return Mode::automatic;
    if (text == "wifiOnly")
        return Mode::wifiOnly;
    if (text == "usbOnly")
        return Mode::usbOnly;
    return std::nullopt;
}

std::string_view LinkManager::modeText(Mode mode)
{
    switch (mode) {
    case Mode::wifiOnly:
        return "wifiOnly";
    case Mode::usbOnly:
        return "usbOnly";
    case Mode::automatic:
        break;
    }
    return "auto";
}

LinkManager::LinkManager(
    LinkRole role, std::vector<std::shared_ptr<StrokeTransport>> transports, Options options, QObject* parent)
    : QObject(parent)
    , m_role(role)
    , m_transports(std::move(transports))
    , m_uptime(options.uptime ? std::move(options.uptime) : std::function<double()>(&SessionClock::now))
    , m_defaults(options.defaults ? options.defaults : &Defaults::standard())
    , m_crypto(options.crypto ? std::move(*options.crypto) : LinkCryptoProvider::standard())
    , m_deviceName(options.deviceName.value_or(WiFiTransport::localDeviceName()))
    , m_instanceID(Uuid::random())
    , m_wire(m_uptime)
    , m_attempts(m_uptime)
{
    m_windowSource->wire = &m_wire;
    if (const auto stored = m_defaults->linkMode())
        m_mode = modeFromText(*stored).value_or(Mode::automatic);
    m_runTimers = options.runTimers;
    if (m_runTimers) {
        m_timer.setInterval(std::chrono::milliseconds(20));
        connect(&m_timer, &QTimer::timeout, this, &LinkManager::tick);
    }
    installAcceptance();
}

LinkManager::~LinkManager()
{
    // The worker may still be using the key store we were given.
    if (m_identityReady.valid())
        m_identityReady.wait();
    // A transport may outlive us: nothing it may call afterwards may reach into this object
    // (the window provider holds a pointer into our wire state).
    {
        std::lock_guard lock(m_windowSource->mutex);
        m_windowSource->wire = nullptr;
    }
    for (const auto& transport : m_transports) {
        transport->incoming().setNotifier({});
        transport->stateUpdates().setNotifier({});
        transport->setEventSink({});
        if (auto* wifi = dynamic_cast<WiFiTransport*>(transport.get())) {
            wifi->setReliableWindowProvider({});
            wifi->setPeerAcceptance({});
            wifi->setRefusalBody({});
            wifi->candidateEvents().setNotifier({});
        }
    }
    m_received.close();
}

// ---- lifecycle ----

void LinkManager::start()
{
    if (m_started)
        return;
    m_started = true;
    m_wire.setRunning(true);
    if (m_role == LinkRole::host && !m_identityReady.valid()) {
        // The first keyed handshake would otherwise make our identity key on the main thread
        // (tens of milliseconds): make it now, on a thread of its own that ends with the work
        // (so OpenSSL's per-thread state goes with it); the handshake waits on the identity's
        // own lock should it come first.
        m_identityReady = std::async(std::launch::async, [crypto = m_crypto] {
            try {
                crypto.publicKey();
            } catch (const std::exception& error) {
                // The handshake meets the same failure and reports it to the event log.
                qCWarning(linkLog, "The link identity could not be prepared: %s", error.what());
            }
        });
    }
    subscribe();
    for (const auto& transport : m_transports)
        if (allows(transport->kind()) && !m_dialingSuspended) {
            m_transportStates[transport->kind()] = transport->state();
            transport->start();
        }
    const double t = now();
    m_nextStatistics = t + statisticsEvery;
    m_nextHeartbeatTick = t + heartbeatTick;
    m_nextResync = t + resyncEvery;
    m_lastHeartbeat = t;
    if (m_runTimers)
        m_timer.start();
    updateRoute();
}

void LinkManager::stop()
{
    m_started = false;
    m_wire.setRunning(false);
    m_wire.setRoute(nullptr);
    setEncrypted(false);
    m_handshake.clear();
    m_candidate.reset();
    m_nextStatistics.reset();
    m_nextHeartbeatTick.reset();
    m_nextResync.reset();
    m_burst.reset();
    m_timer.stop();
    for (const auto& transport : m_transports)
        transport->stop();
    m_activeTransport.reset();
    setState(LinkState::idle);
    LinkStats stats = m_stats;
    stats.messagesPerSec = 0;
    setStats(stats);
    m_wire.setRoute(nullptr);
}

void LinkManager::subscribe()
{
    if (m_subscribed)
        return;
    m_subscribed = true;
    QPointer<LinkManager> self(this);
    for (const auto& transport : m_transports) {
        m_transportStates[transport->kind()] = transport->state();
        transport->setEventSink([self](const std::string& line) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, line] {
                    if (self)
                        self->logEvent(line);
                },
                Qt::QueuedConnection);
        });
        if (auto* wifi = dynamic_cast<WiFiTransport*>(transport.get())) {
            // Called on the transport's thread, possibly while we are being destroyed: it reaches
            // the wire state only through the guarded pointer the destructor clears.
            wifi->setReliableWindowProvider([source = m_windowSource] {
                std::lock_guard lock(source->mutex);
                return source->wire ? static_cast<int>(source->wire->unacknowledgedCount()) : 0;
            });
        }
        const std::weak_ptr<StrokeTransport> weak = transport;
        // Notifiers run on the transport's thread: they only wake the main thread, which reads.
        auto wake = [self, weak](auto member) {
            return [self, weak, member] {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, weak, member] {
                        if (auto t = weak.lock(); t && self)
                            ((*self).*member)(t);
                    },
                    Qt::QueuedConnection);
            };
        };
        transport->incoming().setNotifier(wake(&LinkManager::drainIncoming));
        transport->stateUpdates().setNotifier(wake(&LinkManager::drainStates));
        if (auto* wifi = dynamic_cast<WiFiTransport*>(transport.get()))
            wifi->candidateEvents().setNotifier(wake(&LinkManager::drainStates));
        drainStates(transport);
        drainIncoming(transport);
    }
}

void LinkManager::updateRoute()
{
    std::optional<TransportKind> chosen;
    for (const TransportKind kind : candidatesOf(m_mode))
        if (auto it = m_transportStates.find(kind); it != m_transportStates.end()
            && it->second == LinkState::connected && m_handshake.admitted(kind)) {
            chosen = kind;
            break;
        }
    m_activeTransport = chosen;
    m_wire.setRoute(chosen && m_wire.running() ? transportFor(*chosen) : nullptr);
    if (chosen)
        setState(LinkState::connected);
    else if (m_started && std::any_of(m_transports.begin(), m_transports.end(), [this](const auto& t) {
                 return allows(t->kind());
             }))
        setState(LinkState::searching);
    else
        setState(LinkState::idle);
}

bool LinkManager::allows(TransportKind kind) const
{
    const auto candidates = candidatesOf(m_mode);
    return std::find(candidates.begin(), candidates.end(), kind) != candidates.end();
}

std::shared_ptr<StrokeTransport> LinkManager::transportFor(TransportKind kind) const
{
    for (const auto& transport : m_transports)
        if (transport->kind() == kind)
            return transport;
    return nullptr;
}

void LinkManager::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    m_defaults->setLinkMode(std::string(modeText(mode)));
    if (!m_started)
        return;
    for (const auto& transport : m_transports)
        if (!allows(transport->kind()))
            transport->stop();
    startAllowed();
    updateRoute();
}

void LinkManager::startAllowed()
{
    if (m_dialingSuspended)
        return;
    for (const auto& transport : m_transports)
        if (allows(transport->kind()))
            transport->start();
}

void LinkManager::stopAll()
{
    for (const auto& transport : m_transports)
        transport->stop();
}

// ---- observable state ----

void LinkManager::setState(LinkState state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void LinkManager::setEncrypted(bool encrypted)
{
    if (encrypted == m_isEncrypted)
        return;
    m_isEncrypted = encrypted;
    Q_EMIT isEncryptedChanged();
}

void LinkManager::setPeerName(std::optional<std::string> name)
{
    if (name == m_peerName)
        return;
    m_peerName = std::move(name);
    Q_EMIT peerNameChanged();
}

void LinkManager::setStats(const LinkStats& stats)
{
    if (stats == m_stats)
        return;
    m_stats = stats;
    Q_EMIT statsChanged();
}

QStringList LinkManager::eventLogList() const
{
    QStringList list;
    for (const auto& line : m_eventLog)
        list.append(QString::fromStdString(line));
    return list;
}

void LinkManager::logEvent(const std::string& line)
{
    m_lastEvent = line;
    m_eventLog.push_back(line);
    while (m_eventLog.size() > eventLogLimit)
        m_eventLog.pop_front();
    Q_EMIT eventLogChanged();
}

void LinkManager::finishMainWork(const std::string& label, double since)
{
    const double elapsed = (now() - since) * 1000;
    if (!(elapsed > 50))
        return;
    const int ms = static_cast<int>(elapsed);
    if (ms <= 50)
        return;
    if (m_onMainWork)
        m_onMainWork(label, ms);
    qCCritical(linkLog, "Main work %s %d ms", label.c_str(), ms);
}

} // namespace glyphory
