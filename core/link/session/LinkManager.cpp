/*
 * Chooses the transport that carries the session and holds the state the application observes.
 * start() hooks up the inbound side before starting the allowed transports; routeChanged() then
 * lets updateRoute() pick a connected, admitted one and hand it to the wire, and stop() takes the
 * route down again. The reader pulls messages with takeReceived(), which also marks them consumed
 * for acknowledgement. State, encryption, peer name and stats signal only when their value
 * differs.
 */
#include "core/link/session/LinkManager.h"

#include "core/link/transport/WiFiTransport.h"
#include "core/support/MainWork.h"
#include "core/wire/LinkLog.h"

#include <QPointer>

#include <algorithm>

namespace glyphory {

namespace {

// The order is the preference: updateRoute() takes the first kind that qualifies, so USB wins when
// both are connected and admitted.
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

LinkManager::LinkManager(LinkRole role, std::vector<std::shared_ptr<StrokeTransport>> transports,
    Environment environment, Options options, QObject* parent)
    : QObject(parent)
    , m_role(role)
    , m_transports(std::move(transports))
    , m_clock(environment.clock)
    , m_defaults(&environment.defaults)
    , m_crypto(options.crypto ? std::move(*options.crypto) : LinkCryptoProvider::standard(environment.keys))
    , m_deviceName(options.deviceName.value_or(WiFiTransport::localDeviceName()))
    , m_instanceID(Uuid::random())
    , m_wire(m_clock)
{
    m_windowSource->wire = &m_wire;
    // A stored text that linkModeFromText() does not recognise gives automatic, the same mode the
    // member starts with when nothing is stored.
    if (const auto stored = m_defaults->linkMode())
        m_mode = linkModeFromText(*stored).value_or(Mode::automatic);
    m_pairing.installAcceptance();
}

LinkManager::~LinkManager()
{
    // The worker may still be using the key store we were given.
    m_admission.waitForIdentity();
    // A transport may outlive us: nothing it may call afterwards may reach into this object
    // (the window provider holds a pointer into our wire state).
    {
        // The mutex guards the pointer, so once it is null no reader that takes the lock can reach
        // m_wire, which is about to be destroyed.
        std::lock_guard lock(m_windowSource->mutex);
        m_windowSource->wire = nullptr;
    }
    m_inbound.unsubscribe();
    m_received.close();
}

// ---- lifecycle ----

void LinkManager::start()
{
    if (m_started)
        return;
    m_started = true;
    m_wire.setRunning(true);
    if (m_role == LinkRole::host)
        m_admission.prepareIdentity();
    // This comes before any transport->start(), so that what a transport reports while starting
    // finds the session already listening.
    m_inbound.subscribe();
    for (const auto& transport : m_transports)
        if (allows(transport->kind()) && !m_admission.m_dialingSuspended) {
            // updateRoute() reads this map, not the transports, so a transport that is already
            // connected must be entered here to be eligible.
            m_transportStates[transport->kind()] = transport->state();
            transport->start();
        }
    m_keepAlive.start();
    updateRoute();
}

void LinkManager::stop()
{
    m_started = false;
    // What the reader took is acknowledged before the link goes: the peer need not resend it.
    m_wire.sendOwedAcknowledgement();
    m_wire.setRunning(false);
    m_wire.setRoute(nullptr);
    setEncrypted(false);
    m_admission.m_handshake.clear();
    m_candidates.clear();
    m_keepAlive.stop();
    for (const auto& transport : m_transports)
        transport->stop();
    // Cleared before setState(), so a slot on stateChanged() no longer finds an active transport.
    m_activeTransport.reset();
    setState(LinkState::idle);
    // Only the rate drops to zero; the counts and the clock offset stay readable after the stop.
    LinkStats stats = m_stats;
    stats.messagesPerSec = 0;
    setStats(stats);
    m_wire.setRoute(nullptr);
}

// A kind needs both a connected state and an admitted peer. In automatic mode, with USB connected
// but not admitted and Wi-Fi both, Wi-Fi is chosen; the next call after USB is admitted moves the
// route to USB. With no choice, the state is searching if the session is started and has an
// allowed transport, otherwise idle.
void LinkManager::updateRoute()
{
    std::optional<TransportKind> chosen;
    for (const TransportKind kind : candidatesOf(m_mode))
        if (auto it = m_transportStates.find(kind); it != m_transportStates.end()
            && it->second == LinkState::connected && m_admission.m_handshake.admitted(kind)) {
            chosen = kind;
            break;
        }
    // The active transport and the wire's route are set before the state, because directly
    // connected slots run inside setState() and may read or send at once.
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
    m_defaults->setLinkMode(std::string(linkModeText(mode)));
    // While stopped, the new mode is only saved; the next start() applies it.
    if (!m_started)
        return;
    for (const auto& transport : m_transports)
        if (!allows(transport->kind()))
            transport->stop();
    // This also calls start() on allowed transports that were running before the change, so a
    // transport must accept a repeated start.
    startAllowed();
    updateRoute();
}

void LinkManager::startAllowed()
{
    if (m_admission.m_dialingSuspended)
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

std::optional<LinkMessage> LinkManager::takeReceived()
{
    auto message = m_received.tryNext();
    if (!message)
        return message;
    // A reader takes a burst at once: the bulk messages it took are acknowledged together.
    if (message->type == MessageType::lessonChunk || message->type == MessageType::videoChunk)
        holdAcknowledgements();
    m_wire.messageConsumed(*message);
    return message;
}

std::shared_ptr<ReceiveBuffers> LinkManager::receiveBuffers() const
{
    for (const auto& transport : m_transports)
        if (auto buffers = transport->receiveBuffers())
            return buffers;
    return nullptr;
}

void LinkManager::holdAcknowledgements()
{
    // Only the first take of a turn gets past this. If the reader takes 30 chunks in one turn,
    // there is one beginBatch() and one queued endBatch().
    if (std::exchange(m_consumedBatchOpen, true))
        return;
    m_wire.beginBatch();
    // With this object as the context, Qt discards the queued call if the manager is destroyed
    // first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_consumedBatchOpen = false;
            m_wire.endBatch();
        },
        Qt::QueuedConnection);
}

// Losing the route is not a switch, but each later gain is one. First USB connection: count 0;
// lost and regained: 1; then a move to Wi-Fi: 2. A call that leaves the same transport active
// changes no stats and starts no burst.
void LinkManager::routeChanged()
{
    const auto previous = m_activeTransport;
    updateRoute();
    if (m_activeTransport && m_activeTransport != previous) {
        LinkStats stats = m_stats;
        if (m_hasConnectedBefore)
            ++stats.switchCount;
        m_hasConnectedBefore = true;
        setStats(stats);
        restartClockSync();
    }
}

// ---- observable state ----

void LinkManager::setState(LinkState state)
{
    if (state == m_state)
        return;
    // The member is assigned before the signal, so slots read the new value; the setters below
    // keep the same order.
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
    // The oldest lines go first: with a limit of 40, the 41st line pushes out the first.
    while (m_eventLog.size() > eventLogLimit)
        m_eventLog.pop_front();
    Q_EMIT eventLogChanged();
}

void LinkManager::finishMainWork(const std::string& label, double since)
{
    const double elapsed = (now() - since) * 1000;
    // Written as a negation so that a NaN also returns here, before the conversion to int, which
    // is undefined for it.
    if (!(elapsed > 50))
        return;
    // The conversion cuts off the fraction: 50.9 ms becomes 50 and is not reported, while 51.2 ms
    // is reported as 51.
    const int ms = static_cast<int>(elapsed);
    if (ms <= 50)
        return;
    if (m_onMainWork)
        m_onMainWork(label, ms);
    qCCritical(linkLog, "Main work %s %d ms", label.c_str(), ms);
}

} // namespace glyphory
