#pragma once
// Pieces the link session tests share: a loop that runs the main thread's events until
// something holds, and a loopback relay that records every byte both ways.

#include "core/link/session/LinkManager.h"
#include "core/wire/FrameCodec.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace glyphory::test {

// Runs queued events until `done` holds; false when it never did within a generous bound
// (a failure bound, not a timing assertion).
inline bool runUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 10'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs queued events for a short while, for checks that something did not happen.
inline void settle(int rounds = 50)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

// Listens on 127.0.0.1 and relays each connection to `targetPort`, keeping what went each way.
class RecordingRelay : public QObject {
public:
    explicit RecordingRelay(std::uint16_t targetPort)
        : m_target(targetPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* inbound = m_server.nextPendingConnection()) {
                auto* outbound = new QTcpSocket(this);
                outbound->connectToHost(QHostAddress::LocalHost, m_target);
                pipe(inbound, outbound, toHost);
                pipe(outbound, inbound, toClient);
            }
        });
    }
    std::uint16_t port() const { return m_server.serverPort(); }

    Bytes toHost, toClient;

    static std::vector<LinkMessage> frames(const Bytes& bytes)
    {
        FrameDecoder decoder;
        return decoder.append(bytes);
    }

private:
    void pipe(QTcpSocket* from, QTcpSocket* to, Bytes& record)
    {
        auto pending = std::make_shared<QByteArray>();
        QObject::connect(from, &QTcpSocket::readyRead, this, [from, to, &record, pending] {
            const QByteArray data = from->readAll();
            record.insert(record.end(), data.begin(), data.end());
            if (to->state() == QAbstractSocket::ConnectedState)
                to->write(data);
            else
                pending->append(data);
        });
        QObject::connect(to, &QTcpSocket::connected, this, [to, pending] {
            to->write(*pending);
            pending->clear();
        });
        QObject::connect(from, &QTcpSocket::disconnected, to, [to] { to->disconnectFromHost(); });
    }

    QTcpServer m_server;
    std::uint16_t m_target;
};

// Listens on 127.0.0.1 and relays each connection to `targetPort` frame by frame, so a test can
// rewrite what the tablet sends or hold it back. What the host sends passes unchanged.
class FrameRelay : public QObject {
public:
    enum class Verdict { pass, hold };
    // Sees each frame the tablet sends (and may change it); once one is held, every later
    // one waits behind it until release().
    std::function<Verdict(LinkMessage&)> toHost = [](LinkMessage&) { return Verdict::pass; };

    explicit FrameRelay(std::uint16_t targetPort)
        : m_target(targetPort)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* inbound = m_server.nextPendingConnection()) {
                auto* outbound = new QTcpSocket(this);
                outbound->connectToHost(QHostAddress::LocalHost, m_target);
                m_link = std::make_shared<Link>(Link { inbound, outbound });
                auto link = m_link;
                QObject::connect(inbound, &QTcpSocket::readyRead, this, [this, link] {
                    const QByteArray data = link->inbound->readAll();
                    for (auto& m : link->decoder.append(Bytes(data.begin(), data.end()))) {
                        if (link->held.empty() && toHost(m) == Verdict::pass)
                            FrameCodec::encodeAppend(m, link->toHost);
                        else
                            link->held.push_back(std::move(m));
                    }
                    flush(*link);
                });
                QObject::connect(outbound, &QTcpSocket::connected, this, [link] { flush(*link); });
                QObject::connect(outbound, &QTcpSocket::readyRead, this,
                    [link] { link->inbound->write(link->outbound->readAll()); });
                QObject::connect(
                    inbound, &QTcpSocket::disconnected, outbound, &QTcpSocket::disconnectFromHost);
                QObject::connect(
                    outbound, &QTcpSocket::disconnected, inbound, &QTcpSocket::disconnectFromHost);
            }
        });
    }
    std::uint16_t port() const { return m_server.serverPort(); }
    std::size_t heldCount() const { return m_link ? m_link->held.size() : 0; }

    // Sends what the newest connection holds, in order, and passes everything from then on.
    void release()
    {
        if (!m_link)
            return;
        for (const auto& m : m_link->held)
            FrameCodec::encodeAppend(m, m_link->toHost);
        m_link->held.clear();
        toHost = [](LinkMessage&) { return Verdict::pass; };
        flush(*m_link);
    }

private:
    struct Link {
        QTcpSocket* inbound;
        QTcpSocket* outbound;
        FrameDecoder decoder;
        std::vector<LinkMessage> held;
        Bytes toHost;
    };
    static void flush(Link& link)
    {
        if (link.outbound->state() != QAbstractSocket::ConnectedState || link.toHost.empty())
            return;
        link.outbound->write(reinterpret_cast<const char*>(link.toHost.data()), qint64(link.toHost.size()));
        link.toHost.clear();
    }

    QTcpServer m_server;
    std::uint16_t m_target;
    std::shared_ptr<Link> m_link;
};

// A peer that writes frames by hand on a loopback connection, read on the main thread's loop.
class RawLinkPeer {
public:
    explicit RawLinkPeer(std::uint16_t port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }
    bool connected() { return m_socket.waitForConnected(10'000); }
    void send(const LinkMessage& m)
    {
        const Bytes frame = FrameCodec::encode(m);
        m_socket.write(reinterpret_cast<const char*>(frame.data()), qint64(frame.size()));
        m_socket.flush();
    }
    // Everything received so far.
    const std::vector<LinkMessage>& received()
    {
        const QByteArray data = m_socket.readAll();
        for (auto& m : m_decoder.append(Bytes(data.begin(), data.end())))
            m_received.push_back(std::move(m));
        return m_received;
    }
    bool closed() { return m_socket.state() == QAbstractSocket::UnconnectedState; }

private:
    QTcpSocket m_socket;
    FrameDecoder m_decoder;
    std::vector<LinkMessage> m_received;
};

} // namespace glyphory::test
