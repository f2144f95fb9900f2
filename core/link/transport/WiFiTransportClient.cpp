// The client role of the transport: dialling a manual host or a browsed service, and
// redialling after a drop, as WiFiDialler plans it.

#include "core/link/transport/WiFiTransportWorker.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace glyphory {

using wifi::decodeHello;
using wifi::oneDecimal;
using wifi::roleText;

// ---- client role ----

void WiFiTransportWorker::startClient()
{
    const std::string host = WiFiDialler::manualHost(m_options.manualHost);
    if (!host.empty()) {
        dial(host, m_options.port);
        return;
    }
    startBrowse();
}

void WiFiTransportWorker::startBrowse()
{
    m_dialler.browsing = true;
    const std::uint64_t browse = ++m_dialler.browseGeneration;
    m_options.advertiser->browse(
        m_options.bonjourType,
        [this, browse](const std::vector<ServiceEndpoint>& results) {
            QMetaObject::invokeMethod(
                this,
                [this, browse, results] {
                    if (!m_dialler.browsing || browse != m_dialler.browseGeneration)
                        return;
                    m_dialler.results = results;
                    handleBrowseResults();
                },
                Qt::QueuedConnection);
        },
        [this, browse](bool on, const std::string& detail) {
            QMetaObject::invokeMethod(
                this,
                [this, browse, on, detail] {
                    if (on || !m_running || !m_dialler.browsing || browse != m_dialler.browseGeneration)
                        return;
                    log("wifi-client browsing failed (" + detail + ")", QtCriticalMsg);
                    teardown();
                    setState(LinkState::failed);
                    scheduleRestart();
                },
                Qt::QueuedConnection);
        });
}

void WiFiTransportWorker::handleBrowseResults()
{
    const auto endpoint = WiFiDialler::pick(m_dialler.results);
    if (endpoint && m_running && !m_live && m_dialler.mayDial(now()))
        dial(endpoint->address, endpoint->port);
}

void WiFiTransportWorker::redial(const ServiceEndpoint& endpoint)
{
    if (m_running && !m_live && m_dialler.mayDial(now()))
        dial(endpoint.address, endpoint.port);
}

void WiFiTransportWorker::dial(const std::string& host, std::uint16_t port)
{
    if (!m_running)
        return;
    withdrawDirect();
    std::unique_ptr<Conn> previous = std::move(m_live);
    m_watchdog = {};
    auto* socket = new QTcpSocket(this);
    Conn* c = adopt(socket);
    m_live = take(c);
    m_reliableReady = false;
    m_handshakePeerID = Uuid::random();
    m_reachedReady = false;
    m_dialler.dialled = ServiceEndpoint { {}, host, port };
    setState(LinkState::connecting);
    log("wifi-client dialing " + m_dialler.dialled->text());
    if (previous) {
        Conn* old = previous.get();
        m_pending.push_back(std::move(previous));
        discard(old);
    }
    socket->connectToHost(QString::fromStdString(host), port);
}

void WiFiTransportWorker::onDialReady(Conn* c)
{
    if (!m_running || slotOf(c) != Slot::live)
        return;
    c->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    limitUnacknowledgedWait(*c->socket, wifi::userTimeoutMs);
    if (m_dialler.browsing) {
        m_options.advertiser->stopBrowsing();
        m_dialler.browsing = false;
        ++m_dialler.browseGeneration;
    }
    m_reachedReady = true;
    m_connectedAt = now();
    m_lastRxAt.reset();
    m_lastTxAt.reset();
    ServiceEndpoint endpoint { {}, c->socket->peerAddress().toString().toStdString(), c->socket->peerPort() };
    if (endpoint.address.empty() && m_dialler.dialled)
        endpoint = *m_dialler.dialled;
    m_dialler.lastEndpoint = endpoint;
    log("wifi-client connection ready " + endpoint.text());
    setState(LinkState::connected);
}

} // namespace glyphory
