/*
 * Accepts TCP connections for the host role and passes each raw descriptor to the inbound
 * callback. listen() has to succeed before advertise(), which publishes whatever port the server
 * is bound to and reports the outcome through the log callback. That answer may arrive on another
 * thread, so it is queued to the parent and checked against m_open before it touches the listener.
 * close() ends both the advertisement and the listening.
 */
#include "core/link/transport/WiFiListener.h"

#include "core/wire/LinkConstants.h"

#include <QHostAddress>
#include <QTcpServer>

namespace glyphory {

namespace {

// Hands accepted descriptors on as they are: each connection reads through its own, never
// through a QTcpSocket.
class DescriptorServer final : public QTcpServer {
public:
    DescriptorServer(QObject* parent, std::function<void(int)> accepted)
        : QTcpServer(parent)
        , m_accepted(std::move(accepted))
    { }

protected:
    // The base version is not called, so no socket is created and Qt's pending-connection queue
    // stays empty.
    void incomingConnection(qintptr fd) override { m_accepted(static_cast<int>(fd)); }

private:
    std::function<void(int)> m_accepted;
};

} // namespace

WiFiListener::WiFiListener(QObject* parent, Events events)
    : QObject(parent)
    , m_events(std::move(events))
    , m_server(new DescriptorServer(this, [this](int fd) { m_events.inbound(fd); }))
{
    QObject::connect(m_server, &QTcpServer::acceptError, this,
        [this](QAbstractSocket::SocketError) { m_events.failed(m_server->errorString().toStdString()); });
}

WiFiListener::~WiFiListener()
{
    // Covers destruction without close(); after close() the pointer is null and nothing is
    // withdrawn twice.
    if (m_advertiser)
        m_advertiser->withdraw();
}

bool WiFiListener::listen(const std::string& address, std::uint16_t port, std::string& error)
{
    // QHostAddress parses literal addresses only and does not resolve host names.
    const QHostAddress at
        = address.empty() ? QHostAddress(QHostAddress::Any) : QHostAddress(QString::fromStdString(address));
    if (m_server->listen(at, port))
        return true;
    error = m_server->errorString().toStdString();
    return false;
}

std::uint16_t WiFiListener::port() const
{
    return m_server->serverPort();
}

void WiFiListener::advertise(
    bool advertise, std::shared_ptr<Advertiser> advertiser, const std::string& name, const std::string& type)
{
    // Read back from the server, because listening on port 0 lets the system choose the number.
    const std::string port = std::to_string(m_server->serverPort());
    if (!advertise) {
        m_events.log("wifi-host advertising off (port " + port + " is not the standard port "
                + std::to_string(LinkConstants::wifiPort)
                + "); the listener accepts connections dialled to it",
            QtInfoMsg);
        return;
    }
    m_advertiser = std::move(advertiser);
    // The answer comes on the advertiser's thread, perhaps after this listener is closed: it is
    // heard on the owner's thread, and only while the listener is open.
    const std::weak_ptr<int> open = m_open;
    // The parent is the call's context since this may already be deleted when the answer comes;
    // the lambda holds this but must not use it before the expiry check.
    QObject* owner = parent();
    m_advertiser->publish(name, type, m_server->serverPort(),
        [this, owner, open, type, port](bool on, const std::string& detail) {
            QMetaObject::invokeMethod(
                owner,
                [this, open, type, port, on, detail] {
                    if (open.expired())
                        return;
                    if (on)
                        m_events.log(
                            "wifi-host advertising " + type + " on port " + port + " as \"" + detail + "\"",
                            QtInfoMsg);
                    else
                        m_events.log("wifi-host advertising off (" + detail
                                + "); the listener still accepts connections on port " + port,
                            QtInfoMsg);
                },
                Qt::QueuedConnection);
        });
}

void WiFiListener::close()
{
    if (m_advertiser) {
        m_advertiser->withdraw();
        m_advertiser.reset();
    }
    // Drops the only strong reference, so an answer already queued finds open expired and returns
    // without logging.
    m_open.reset();
    m_server->close();
    deleteLater();
}

} // namespace glyphory
