#pragma once
// Pieces the link session tests share: a hand-moved clock, a loop that runs the main thread's
// events until something holds, and a loopback relay that records every byte both ways.

#include "core/link/LinkManager.h"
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

struct HandClock {
    std::atomic<double> seconds { 5000.0 };
    std::function<double()> source()
    {
        return [this] { return seconds.load(); };
    }
    void advance(double by) { seconds = seconds.load() + by; }
};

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

} // namespace glyphory::test
