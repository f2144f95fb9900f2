// The client role of the transport: dialling where WiFiDialler says, and hearing the host.

#include "core/link/transport/WiFiTransportWorker.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace glyphory {

WiFiDialler::Hooks WiFiTransportWorker::diallerHooks()
{
    WiFiDialler::Hooks hooks;
    hooks.context = this;
    hooks.advertiser = m_options.advertiser;
    hooks.serviceType = m_options.bonjourType;
    hooks.now = [this] { return now(); };
    hooks.after
        = [this](double seconds, std::function<void()> work) { return after(seconds, std::move(work)); };
    // Turns false as soon as dial() makes its connection live, before the TCP connect has
    // finished.
    hooks.idle = [this] { return m_running && !live(); };
    hooks.dial = [this](const std::string& host, std::uint16_t port) { dial(host, port); };
    hooks.log = [this](const std::string& line) { log(line); };
    hooks.browseFailed
        = [this](const std::string& detail) { failed("wifi-client browsing failed (" + detail + ")", true); };
    return hooks;
}

void WiFiTransportWorker::dial(const std::string& host, std::uint16_t port)
{
    if (!m_running)
        return;
    // Callers on other threads may write straight to the live descriptor, so that route is taken
    // away before the live connection is replaced.
    withdrawDirect();
    auto* socket = new QTcpSocket(this);
    Conn* c = m_conns.makeLive(adopt(socket)->id);
    m_screening.liveOpened(c->id, now());
    c->rxCount = &m_owner.m_rxBytes; // its traffic counts from the dial
    c->txCount = &m_owner.m_txBytes;
    setState(LinkState::connecting);
    log(m_dialler.dialling(host, port));
    // The connect runs asynchronously and is started last, once the counters and the connecting
    // state are in place.
    socket->connectToHost(QString::fromStdString(host), port);
}

void WiFiTransportWorker::onDialReady(Conn* c)
{
    // A socket that becomes ready after a stop, or after another connection took its place, must
    // not set the state to connected.
    if (!m_running || live() != c)
        return;
    c->dialled(now());
    const ServiceEndpoint endpoint
        = m_dialler.reached({ {}, c->socket->peerAddress().toString().toStdString(), c->socket->peerPort() });
    log("wifi-client connection ready " + endpoint.text());
    setState(LinkState::connected);
}

// The host's messages go up in order; a refusal of our pairing drops the connection.
bool WiFiTransportWorker::hearHost(std::vector<LinkMessage> messages)
{
    // Each message is examined before the push moves it away. A refusal is itself pushed before
    // the drop, but what follows it is discarded: if the second of three messages refuses, two go
    // up and the third is lost. False tells the caller that the live connection was dropped.
    for (auto& message : messages) {
        const auto heard = m_dialler.heard(message);
        if (heard.peer)
            m_screening.liveHello(*heard.peer);
        m_owner.m_incoming.push(std::move(message));
        if (heard.refused) {
            dropLive("pairing-rejected-by-host");
            return false;
        }
    }
    return true;
}

} // namespace glyphory
