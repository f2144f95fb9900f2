#include "core/link/transport/WiFiConnection.h"

#include "core/wire/LinkLog.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace glyphory {

std::size_t WiFiConnection::read(std::span<std::uint8_t> buffer, bool fromKernel)
{
    qint64 got = 0;
    if (socket->bytesAvailable() > 0) {
        got = socket->read(reinterpret_cast<char*>(buffer.data()), static_cast<qint64>(buffer.size()));
    } else if (const auto fd = socket->socketDescriptor(); fd >= 0 && fromKernel) {
        do
            got = ::recv(static_cast<int>(fd), buffer.data(), buffer.size(), MSG_DONTWAIT);
        while (got < 0 && errno == EINTR);
    }
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::size_t WiFiConnection::writeNow(std::span<const std::uint8_t> frame)
{
    std::size_t done = 0;
    const auto fd = socket->socketDescriptor();
    if (fd < 0 || !drained())
        return 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(
            static_cast<int>(fd), frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // full, or failed: the socket's own write reports a failure
    }
    return done;
}

void WiFiConnection::queueRest(std::span<const std::uint8_t> frame, std::size_t done, bool counted)
{
    unwritten.push_back(Frame { frame.size(), frame.size() - done, counted });
    socket->write(
        reinterpret_cast<const char*>(frame.data() + done), static_cast<qint64>(frame.size() - done));
    socket->flush();
}

void limitUnacknowledgedWait(QTcpSocket& socket, unsigned timeoutMs)
{
    const auto fd = socket.socketDescriptor();
    if (fd < 0)
        return;
    if (::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs) != 0)
        qCWarning(wifiLog, "Cannot limit how long unacknowledged data may wait: %s", std::strerror(errno));
}

} // namespace glyphory
