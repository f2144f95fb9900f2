/*
 * Ties the dialler to the worker. The constructor gives it hooks for the clock, the log and
 * dialling, and these hold the worker by reference, so the worker must outlive them. A dial makes
 * the new connection live at once; dialReady() then moves it to its own descriptor and reports the
 * link connected. What the host sends goes through hear(), where the dialler sees each message
 * before the worker does.
 */
#include "core/link/transport/WiFiClientSide.h"

#include "core/link/transport/WiFiTransportWorker.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace glyphory {

WiFiClientSide::WiFiClientSide(WiFiTransportWorker& worker, const WiFiTransport::Options& options)
    : m_worker(worker)
    , m_dialler(options.reconnectDelay)
{
    WiFiDialler::Hooks hooks;
    hooks.context = &worker;
    hooks.advertiser = options.advertiser;
    hooks.serviceType = options.bonjourType;
    hooks.now = [&worker] { return worker.now(); };
    hooks.after = [&worker](double seconds, std::function<void()> work) {
        return worker.after(seconds, std::move(work));
    };
    hooks.idle = [&worker] { return worker.running() && !worker.live(); };
    hooks.dial = [this](const std::string& host, std::uint16_t port) { dial(host, port); };
    hooks.log = [&worker](const std::string& line) { worker.log(line); };
    hooks.browseFailed = [&worker](const std::string& detail) {
        worker.failed("wifi-client browsing failed (" + detail + ")", true);
    };
    m_dialler.setHooks(std::move(hooks));
}

void WiFiClientSide::dial(const std::string& host, std::uint16_t port)
{
    WiFiTransportWorker& w = m_worker;
    if (!w.running())
        return;
    w.withdrawDirect();
    auto* socket = new QTcpSocket(&w);
    // Live from the dial on, not from the connect: idle() is false meanwhile, so a browse result
    // arriving now starts no second dial.
    WiFiConnection* c = w.connections().makeLive(
        w.adopt(std::make_unique<WiFiConnection>(w.nextConnectionId(), socket))->id);
    w.screening().liveOpened(c->id, w.now());
    w.countTraffic(*c); // its traffic counts from the dial
    w.setState(LinkState::connecting);
    w.log(m_dialler.dialling(host, port));
    socket->connectToHost(QString::fromStdString(host), port);
}

void WiFiClientSide::dialReady(WiFiConnection* c)
{
    if (!m_worker.running() || m_worker.live() != c)
        return;
    c->dialled(m_worker.now());
    if (!c->socket)
        return;
    // Read after dialled(), which puts the new socket in place. If the address is empty, reached()
    // falls back to the host and port dialled.
    const ServiceEndpoint endpoint
        = m_dialler.reached({ {}, c->socket->peerAddress(), c->socket->peerPort() });
    m_worker.log("wifi-client connection ready " + endpoint.text());
    m_worker.setState(LinkState::connected);
}

bool WiFiClientSide::hear(std::vector<LinkMessage> messages)
{
    for (auto& message : messages) {
        const auto heard = m_dialler.heard(message);
        if (heard.peer)
            m_worker.screening().liveHello(*heard.peer);
        m_worker.deliver(std::move(message));
        // The refusal itself has gone up, and heard() has set the pause before the drop; messages
        // behind it are discarded.
        if (heard.refused) {
            m_worker.dropLive("pairing-rejected-by-host");
            return false;
        }
    }
    return true;
}

} // namespace glyphory
