#include "core/link/transport/WiFiTransport.h"

#include "core/link/crypto/LinkCipher.h"
#include "core/link/transport/WiFiTransportWorker.h"

#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>

namespace glyphory {

namespace wifi {

std::string roleText(LinkRole role)
{
    return role == LinkRole::host ? "host" : "client";
}

std::string oneDecimal(double seconds)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    return text;
}

} // namespace wifi

using wifi::oneDecimal;
using wifi::roleText;

std::string wifiDropLine(const WiFiDropFacts& facts, double now)
{
    auto age = [now](const std::optional<double>& at) {
        return at ? oneDecimal(std::max(0.0, now - *at)) + "s" : std::string("never");
    };
    std::string line = "drop wifi-" + roleText(facts.role) + " " + facts.reason;
    if (facts.error)
        line += " error=" + *facts.error;
    line += " up=" + oneDecimal(facts.connectedAt ? std::max(0.0, now - *facts.connectedAt) : 0.0) + "s";
    line += " lastRx=" + age(facts.lastRxAt) + " ago lastTx=" + age(facts.lastTxAt) + " ago";
    line += " rx=" + std::to_string(facts.rxBytes / 1024) + "KB tx=" + std::to_string(facts.txBytes / 1024)
        + "KB";
    return line;
}

const std::string& WiFiTransport::localDeviceName()
{
    static const std::string name = [] {
        const std::string host = QSysInfo::machineHostName().toStdString();
        return host.empty() ? std::string("Glyphory Device") : host;
    }();
    return name;
}

// ---- the owner ----

void WiFiTransport::setDirect(const DirectRoute& route)
{
    std::lock_guard lock(m_postGuard);
    m_direct = route;
}

std::optional<double> WiFiTransport::directTxAt(std::uint64_t connId)
{
    std::lock_guard lock(m_postGuard);
    return m_directTxConn == connId ? std::optional(m_directTxAt) : std::nullopt;
}

WiFiTransport::WiFiTransport(LinkRole role, const Clock& clock, Options options)
    : m_role(role)
    , m_clock(clock)
    , m_thread(std::make_unique<QThread>())
{
    if (!options.advertiser)
        options.advertiser = makeAvahiAdvertiser();
    m_thread->setObjectName(QStringLiteral("GlyphoryStudio.wifiTransport.")
        + (role == LinkRole::host ? QStringLiteral("host") : QStringLiteral("client")));
    m_worker = new WiFiTransportWorker(*this, clock, std::move(options));
    m_worker->moveToThread(m_thread.get());
    // The worker shuts down on its own thread as that thread ends: stopping the thread's event
    // loop posts no event, so the destructor never appends to the worker thread's event queue
    // while the worker appends to it itself (its deferred clean-ups), a hand-over that only Qt's
    // own lock orders. Work posted before still runs first. Connected before the thread starts,
    // which orders the connection before its call.
    QObject::connect(
        m_thread.get(), &QThread::finished, m_worker,
        [this] {
            runPosted();
            m_worker->shutdown();
            delete std::exchange(m_worker, nullptr);
            m_shutDown.store(true, std::memory_order_release);
        },
        Qt::DirectConnection);
    m_thread->start();
}

WiFiTransport::~WiFiTransport()
{
    // The worker shuts down as its thread ends (see the constructor). The wait already orders all
    // it did before what follows, but through Qt's own locks, which a ThreadSanitizer run cannot
    // see; the flag's hand-over it can.
    m_thread->quit();
    m_thread->wait();
    [[maybe_unused]] const bool shutDown = m_shutDown.load(std::memory_order_acquire);
    m_incoming.close();
    m_stateUpdates.close();
    m_candidateEvents.close();
}

void WiFiTransport::post(std::function<void()> work)
{
    std::lock_guard lock(m_postGuard);
    postLocked(std::move(work));
}

void WiFiTransport::postLocked(std::function<void()> work)
{
    const bool wake = m_posted.empty();
    m_posted.push_back(std::move(work));
    ++m_unfinished;
    // The worker outlives every wake-up it could still receive: deleting it drops them.
    if (wake)
        QMetaObject::invokeMethod(
            m_worker, [this] { runPosted(); }, Qt::QueuedConnection);
}

void WiFiTransport::runPosted()
{
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(m_postGuard);
        batch.swap(m_posted);
    }
    for (auto& work : batch)
        work();
    {
        std::lock_guard lock(m_postGuard);
        m_unfinished -= batch.size();
    }
    m_worker->publishDirect();
}

// Under the post lock, so that nothing posted can overtake the frame or be overtaken by it:
// a direct write happens only while no posted work is waiting or running, and whatever the
// kernel does not take now is posted as the frame's rest, ahead of every later send.
bool WiFiTransport::sendDirect(const LinkMessage& message, LinkCipher* cipher)
{
    if (message.type == MessageType::hello || message.type == MessageType::pairingRejected)
        return false; // a candidate may be the one to answer: the transport's thread decides
    const std::size_t frameSize = wifi::frameBytes(message, cipher);
    if (frameSize > directFrameBytes)
        return false;
    std::lock_guard lock(m_postGuard);
    if (m_direct.fd < 0 || m_unfinished > 0 || (!isUnsequenced(message.type) && !m_direct.reliableReady))
        return false;
    try {
        wifi::encodeFrameInto(m_directFrame, message, cipher);
    } catch (const std::exception&) {
        return false; // the transport's thread tries again, and reports a failure
    }
    std::size_t done = 0;
    while (done < frameSize) {
        const ssize_t n
            = ::send(m_direct.fd, m_directFrame.data() + done, frameSize - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // full, or failed: the rest goes the usual way, where a failure is reported
    }
    if (done > 0) {
        m_txBytes += done;
        m_directTxConn = m_direct.connId;
        m_directTxAt = m_clock.uptime();
    }
    if (done < frameSize)
        postLocked([w = m_worker, connId = m_direct.connId,
                       rest = Bytes(m_directFrame.begin() + static_cast<std::ptrdiff_t>(done),
                           m_directFrame.begin() + static_cast<std::ptrdiff_t>(frameSize))] {
            w->sendRest(connId, rest);
        });
    return true;
}

LinkState WiFiTransport::state() const
{
    std::lock_guard lock(m_stateGuard);
    return m_state;
}

StrokeTransport::EventSink WiFiTransport::eventSink() const
{
    std::lock_guard lock(m_stateGuard);
    return m_eventSink;
}

void WiFiTransport::setEventSink(EventSink sink)
{
    std::lock_guard lock(m_stateGuard);
    m_eventSink = std::move(sink);
}

void WiFiTransport::setPeerAcceptance(PeerAcceptance acceptance)
{
    std::lock_guard lock(m_stateGuard);
    m_peerAcceptance = std::move(acceptance);
}

WiFiTransport::PeerAcceptance WiFiTransport::peerAcceptance() const
{
    std::lock_guard lock(m_stateGuard);
    return m_peerAcceptance;
}

void WiFiTransport::setRefusalBody(RefusalBody body)
{
    std::lock_guard lock(m_stateGuard);
    m_refusalBody = std::move(body);
}

Bytes WiFiTransport::refusalBody(const HelloPayload& hello) const
{
    RefusalBody body;
    {
        std::lock_guard lock(m_stateGuard);
        body = m_refusalBody;
    }
    return body ? body(hello) : Bytes { '{', '}' };
}

void WiFiTransport::setState(LinkState state)
{
    {
        std::lock_guard lock(m_stateGuard);
        if (m_state == state)
            return;
        m_state = state;
    }
    m_stateUpdates.push(state);
}

void WiFiTransport::emitLine(const std::string& line)
{
    if (const EventSink sink = eventSink())
        sink(line);
}

void WiFiTransport::start()
{
    post([w = m_worker] { w->start(); });
}

void WiFiTransport::stop()
{
    post([w = m_worker] { w->stop(); });
}

void WiFiTransport::send(LinkMessage message)
{
    if (sendDirect(message, nullptr))
        return;
    post([w = m_worker, message = std::move(message)] { w->send(message, nullptr); });
}

void WiFiTransport::sendSealed(LinkMessage message, std::shared_ptr<LinkCipher> cipher)
{
    if (sendDirect(message, cipher.get()))
        return;
    post([w = m_worker, message = std::move(message), cipher = std::move(cipher)] {
        w->send(message, cipher.get());
    });
}

void WiFiTransport::sendShared(SentMessage message, std::shared_ptr<LinkCipher> cipher)
{
    if (sendDirect(*message, cipher.get()))
        return;
    post([w = m_worker, message = std::move(message), cipher = std::move(cipher)] {
        w->send(*message, cipher.get());
    });
}

void WiFiTransport::openAheadWith(std::shared_ptr<LinkCipher> cipher)
{
    std::lock_guard lock(m_stateGuard);
    m_openAhead = std::move(cipher);
}

void WiFiTransport::openAhead(LinkMessage& message)
{
    if (message.type == MessageType::hello)
        return;
    std::shared_ptr<LinkCipher> cipher;
    {
        std::lock_guard lock(m_stateGuard);
        cipher = m_openAhead;
    }
    if (!cipher)
        return;
    try {
        const std::uint64_t counter
            = cipher->openPayloadAhead(message.payload, message.wireType(), message.seq);
        message.openedAhead = OpenedAhead { std::move(cipher), counter };
    } catch (const std::exception&) {
        // Left sealed: the session opens it itself and hears why it does not open.
    }
}

void WiFiTransport::setReliableWindowProvider(std::function<int()> provider)
{
    post([w = m_worker, provider = std::move(provider)] { w->setWindowProvider(provider); });
}

void WiFiTransport::markReliableReady(const Uuid& peerID)
{
    post([w = m_worker, peerID] { w->markReliableReady(peerID); });
}

void WiFiTransport::rejectInbound(Bytes body)
{
    post([w = m_worker, body = std::move(body)] { w->host().rejectLive(body); });
}

void WiFiTransport::sendToCandidate(
    std::uint64_t connection, LinkMessage message, std::shared_ptr<LinkCipher> cipher)
{
    post([w = m_worker, connection, message = std::move(message), cipher = std::move(cipher)] {
        w->host().sendToCandidate(connection, message, cipher.get());
    });
}

void WiFiTransport::admitCandidate(std::uint64_t connection)
{
    post([w = m_worker, connection] { w->host().admitCandidate(connection); });
}

void WiFiTransport::rejectCandidate(std::uint64_t connection, Bytes body)
{
    post([w = m_worker, connection, body = std::move(body)] { w->host().rejectCandidate(connection, body); });
}

} // namespace glyphory
