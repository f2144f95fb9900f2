#pragma once
// What the link benches share: a host link session and tablet sessions that dial it, each a
// LinkManager over a WiFiTransport on loopback, sealed, in this one process. Everything runs
// from the main thread's event loop (a QCoreApplication must exist). Header only: each bench
// program that includes it is one translation unit.

#include "core/link/session/LinkManager.h"
#include "core/link/transport/Advertiser.h"
#include "core/link/transport/WiFiTransport.h"
#include "testing/FakeServiceDirectory.h"
#include "testing/ManualClock.h"

#include "bench/support/BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace glyphory::bench {

// Runs the event loop until `done`; throws after 30 s. A short timer keeps the loop turning
// while it waits, so the deadline is checked even when nothing arrives.
inline void runUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick;
    tick.start(20);
    while (!done()) {
        if (timer.elapsed() > 30'000)
            throw std::runtime_error("the link session did not get there");
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// A connected pair of plain TCP sockets on loopback, no-delay like the transport's: the anchor
// the link's figures are measured against.
struct LoopbackSocketPair {
    int a = -1, b = -1;

    LoopbackSocketPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(listener, 1) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener);
            throw std::runtime_error("loopback listen failed");
        }
        a = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("loopback connect failed");
        b = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        int one = 1;
        ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~LoopbackSocketPair()
    {
        ::close(a);
        ::close(b);
    }
    LoopbackSocketPair(const LoopbackSocketPair&) = delete;
    LoopbackSocketPair& operator=(const LoopbackSocketPair&) = delete;

    static void sendAll(int fd, const std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    // Reads exactly `size` bytes, at most `chunk` per call.
    static void receiveAll(int fd, std::uint8_t* data, std::size_t size, std::size_t chunk = 1 << 20)
    {
        while (size > 0) {
            const ssize_t n = ::recv(fd, data, std::min(size, chunk), 0);
            if (n <= 0)
                throw std::runtime_error("recv failed");
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
};

class LoopbackSessions {
public:
    static constexpr const char* pairingCode = "314159";

    // A tablet session and its transport, started and admitted by the host.
    struct Pad {
        std::shared_ptr<WiFiTransport> transport;
        std::unique_ptr<LinkManager> session;
    };

    // Starts the host and pairs one tablet identity by code, so that every later connection
    // is the usual reconnection by pinned key.
    LoopbackSessions()
    {
        m_hostDefaults.setPairingCode(pairingCode);
        WiFiTransport::Options options;
        options.port = 0;
        options.listenAddress = "127.0.0.1";
        options.advertiser = m_directory->makeAdvertiser();
        m_hostTransport
            = std::make_shared<WiFiTransport>(LinkRole::host, Clock::system(), std::move(options));
        LinkManager::Options hostOptions;
        hostOptions.deviceName = "Studio";
        m_host = std::make_unique<LinkManager>(LinkRole::host,
            std::vector<std::shared_ptr<StrokeTransport>> { m_hostTransport },
            LinkManager::Environment { m_hostDefaults, m_hostStore, m_timersStill }, std::move(hostOptions));
        m_host->start();
        runUntil([&] { return m_hostTransport->listeningPort() != 0; });
        auto first = connect(pairingCode);
        disconnect(*first);
    }

    ~LoopbackSessions()
    {
        m_host.reset();
        m_hostTransport.reset();
    }

    LinkManager& host() { return *m_host; }

    // Dials the host and returns once the host holds the tablet's first sealed application
    // message (taken and dropped here). `dialled` is told just before the dial.
    std::unique_ptr<Pad> connect(
        std::optional<std::string> code = std::nullopt, const std::function<void()>& dialled = {})
    {
        auto pad = std::make_unique<Pad>();
        WiFiTransport::Options options;
        options.port = m_hostTransport->listeningPort();
        options.manualHost = "127.0.0.1";
        options.advertiser = m_directory->makeAdvertiser();
        pad->transport
            = std::make_shared<WiFiTransport>(LinkRole::client, Clock::system(), std::move(options));
        LinkManager::Options padOptions;
        padOptions.deviceName = "Pad";
        pad->session = std::make_unique<LinkManager>(LinkRole::client,
            std::vector<std::shared_ptr<StrokeTransport>> { pad->transport },
            LinkManager::Environment { m_padDefaults, m_padStore, m_timersStill }, std::move(padOptions));
        LinkManager& session = *pad->session;
        session.setEncryptionEnabled(true);
        session.setPairingToken(std::move(code));
        QObject::connect(&session, &LinkManager::admitted, [&session] {
            session.sendData(MessageType::lessonTitle, Bytes { '{', '}' });
        });
        if (dialled)
            dialled();
        session.start();
        bool arrived = false;
        runUntil([&] {
            while (auto m = m_host->takeReceived())
                arrived = arrived || m->type == MessageType::lessonTitle;
            return arrived;
        });
        if (!m_host->isEncrypted())
            throw std::runtime_error("the session is not sealed");
        return pad;
    }

    void disconnect(Pad& pad)
    {
        pad.session->stop();
        runUntil([&] { return m_host->state() != LinkState::connected; });
    }

private:
    // Never moved: no heartbeat, statistics or resend runs between the measured messages.
    test::ManualClock m_timersStill;
    WorkFolder m_folder { "glyphory-bench-link" };
    Defaults m_hostDefaults { m_folder.path() / "host.ini" };
    Defaults m_padDefaults { m_folder.path() / "pad.ini" };
    LinkFileStore m_hostStore { m_folder.path() / "host-keys" };
    LinkFileStore m_padStore { m_folder.path() / "pad-keys" };
    std::shared_ptr<FakeServiceDirectory> m_directory = std::make_shared<FakeServiceDirectory>();
    std::shared_ptr<WiFiTransport> m_hostTransport;
    std::unique_ptr<LinkManager> m_host;
};

} // namespace glyphory::bench
