#include "core/link/transport/WiFiConnection.h"

#include "core/link/crypto/LinkCipher.h"
#include "core/link/transport/WiFiTransport.h"
#include "core/wire/LinkLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace glyphory {

std::size_t wifi::frameBytes(const LinkMessage& message, const LinkCipher* cipher)
{
    return FrameCodec::headerBytes + message.payload.size() + (cipher ? LinkCipher::sealOverhead : 0);
}

void wifi::encodeFrameInto(Bytes& buffer, const LinkMessage& message, LinkCipher* cipher)
{
    const std::size_t frameSize = frameBytes(message, cipher);
    if (buffer.size() < frameSize)
        buffer.resize(frameSize);
    FrameCodec::writeHeader(buffer.data(), message, frameSize - FrameCodec::headerBytes);
    std::uint8_t* body = buffer.data() + FrameCodec::headerBytes;
    if (cipher)
        cipher->sealTo(message.payload, message.wireType(), message.seq, body);
    else if (!message.payload.empty())
        std::memcpy(body, message.payload.data(), message.payload.size());
}

WiFiConnection::WiFiConnection(std::uint64_t connectionId, QTcpSocket* tcp, bool inbound)
    : id(connectionId)
    , socket(tcp)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // One read's worth: a connection we stop reading pushes back on its sender instead of
    // filling our memory.
    socket->setReadBufferSize(static_cast<qint64>(WiFiTransport::receiveChunkBytes));
    if (inbound) {
        decoder.setMaxFrameBytes(wifi::helloFrameBytes);
        limitUnacknowledgedWait(*socket, wifi::userTimeoutMs);
    }
}

void WiFiConnection::watch(QObject* context, const Handlers& handlers)
{
    QObject::connect(socket, &QTcpSocket::readyRead, context, handlers.readable);
    QObject::connect(socket, &QTcpSocket::bytesWritten, context, handlers.written);
    QObject::connect(
        socket, &QTcpSocket::disconnected, context, [closed = handlers.closed] { closed(false, {}); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, context,
        [this, closed = handlers.closed](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                closed(false, {});
            else if (socket)
                closed(true, socket->errorString().toStdString());
        });
    if (handlers.connected)
        QObject::connect(socket, &QTcpSocket::connected, context, handlers.connected);
}

void WiFiConnection::becameLive(double now, std::atomic<std::uint64_t>& rx, std::atomic<std::uint64_t>& tx)
{
    decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    ready = true;
    connectedAt = lastRxAt = now;
    rxCount = &rx;
    txCount = &tx;
}

void WiFiConnection::dialled(double now)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    limitUnacknowledgedWait(*socket, wifi::userTimeoutMs);
    ready = true;
    connectedAt = now;
}

std::string WiFiConnection::wedgeLine(double stalled, int window) const
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", stalled);
    return "Link send wedged queue=" + std::to_string(watchdog.pendingCount)
        + " window=" + std::to_string(window) + "/8 lastWrite=" + seconds + "s";
}

std::size_t WiFiConnection::read(std::span<std::uint8_t> buffer, bool fromKernel, double now)
{
    qint64 got = 0;
    if (socket->bytesAvailable() > 0) {
        got = socket->read(reinterpret_cast<char*>(buffer.data()), static_cast<qint64>(buffer.size()));
    } else if (const auto fd = socket->socketDescriptor(); fd >= 0 && fromKernel) {
        do
            got = ::recv(static_cast<int>(fd), buffer.data(), buffer.size(), MSG_DONTWAIT);
        while (got < 0 && errno == EINTR);
    }
    if (got <= 0)
        return 0;
    if (rxCount) {
        lastRxAt = now;
        *rxCount += static_cast<std::size_t>(got);
    }
    return static_cast<std::size_t>(got);
}

std::size_t WiFiConnection::readFrames(
    std::span<std::uint8_t> buffer, bool fromKernel, double now, std::vector<LinkMessage>& messages)
{
    if (const auto room = decoder.bodyRoom(); room.size() >= buffer.size() && socket->bytesAvailable() == 0) {
        const std::size_t got = fromKernel ? read(room, true, now) : 0;
        if (got > 0)
            messages = decoder.bodyReceived(got);
        return got;
    }
    const std::size_t got = read(buffer, fromKernel, now);
    if (got > 0)
        messages = decoder.append(std::span<const std::uint8_t>(buffer.data(), got));
    return got;
}

bool WiFiConnection::send(const LinkMessage& message, LinkCipher* cipher, bool counted, double now)
{
    if (cipher || message.payload.empty()) {
        wifi::encodeFrameInto(m_frame, message, cipher);
        return write(
            std::span<const std::uint8_t>(m_frame.data(), wifi::frameBytes(message, cipher)), counted, now);
    }
    // A plain payload leaves from where it is, behind its header, in one call: no copy of it.
    std::uint8_t header[FrameCodec::headerBytes];
    FrameCodec::writeHeader(header, message, message.payload.size());
    return write({ std::span<const std::uint8_t>(header), std::span<const std::uint8_t>(message.payload) },
        counted, now);
}

bool WiFiConnection::write(std::span<const std::uint8_t> frame, bool counted, double now)
{
    return write({ frame, {} }, counted, now);
}

bool WiFiConnection::write(std::array<std::span<const std::uint8_t>, 2> parts, bool counted, double now)
{
    const std::size_t size = parts[0].size() + parts[1].size();
    std::size_t done = 0;
    const auto fd = socket->socketDescriptor();
    while (fd >= 0 && drained() && done < size) {
        // What is left of the parts, from `done` on.
        const std::size_t first = std::min(done, parts[0].size());
        iovec left[2] = { { const_cast<std::uint8_t*>(parts[0].data()) + first, parts[0].size() - first },
            { const_cast<std::uint8_t*>(parts[1].data()) + (done - first),
                parts[1].size() - (done - first) } };
        msghdr message {};
        message.msg_iov = left[0].iov_len > 0 ? left : left + 1;
        message.msg_iovlen = left[0].iov_len > 0 ? 2 : 1;
        const ssize_t n = ::sendmsg(static_cast<int>(fd), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break; // full, or failed: the socket's own write reports a failure
    }
    if (done == size) {
        if (counted)
            sentFrame(size, now);
        return true;
    }
    unwritten.push_back(Frame { size, size - done, counted });
    for (const auto& part : parts) {
        const std::size_t skip = std::min(done, part.size());
        done -= skip;
        if (part.size() > skip)
            socket->write(
                reinterpret_cast<const char*>(part.data() + skip), static_cast<qint64>(part.size() - skip));
    }
    socket->flush();
    return false;
}

void WiFiConnection::written(std::size_t bytes, double now)
{
    while (bytes > 0 && !unwritten.empty()) {
        Frame& frame = unwritten.front();
        const std::size_t part = std::min(bytes, frame.remaining);
        frame.remaining -= part;
        bytes -= part;
        if (frame.remaining > 0)
            break;
        if (frame.counted)
            sentFrame(frame.size, now);
        unwritten.pop_front();
    }
}

void WiFiConnection::sentFrame(std::size_t size, double now)
{
    if (!txCount)
        return;
    watchdog.recordWritten(now);
    lastTxAt = now;
    *txCount += size;
}

void WiFiConnection::refuse(const Bytes& body, double now, QObject* handlers)
{
    LinkMessage refusal;
    refusal.type = MessageType::pairingRejected;
    refusal.tSender = now;
    refusal.payload = body;
    const Bytes frame = FrameCodec::encode(refusal);
    QTcpSocket* tcp = socket;
    QObject::disconnect(tcp, nullptr, handlers, nullptr);
    socket = nullptr;
    closed = true;
    tcp->write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
    QObject::connect(tcp, &QTcpSocket::disconnected, tcp, &QObject::deleteLater);
    tcp->disconnectFromHost();
}

void WiFiConnection::abort(QObject* handlers)
{
    closed = true;
    QObject::disconnect(socket, nullptr, handlers, nullptr);
    socket->abort();
    socket->deleteLater();
    socket = nullptr;
}

WiFiConnection* WiFiConnections::byId(std::uint64_t id) const
{
    if (m_live && m_live->id == id)
        return m_live.get();
    const auto it = std::ranges::find_if(m_others, [id](const auto& c) { return c->id == id; });
    return it == m_others.end() ? nullptr : it->get();
}

WiFiConnection* WiFiConnections::first() const
{
    return m_live ? m_live.get() : m_others.empty() ? nullptr : m_others.front().get();
}

WiFiConnection* WiFiConnections::add(std::unique_ptr<WiFiConnection> c)
{
    return m_others.emplace_back(std::move(c)).get();
}

std::unique_ptr<WiFiConnection> WiFiConnections::take(const WiFiConnection* c)
{
    if (m_live.get() == c)
        return std::move(m_live);
    const auto it = std::ranges::find_if(m_others, [c](const auto& o) { return o.get() == c; });
    if (it == m_others.end())
        return nullptr;
    auto owned = std::move(*it);
    m_others.erase(it);
    return owned;
}

WiFiConnection* WiFiConnections::makeLive(std::uint64_t id)
{
    const auto it = std::ranges::find_if(m_others, [id](const auto& c) { return c->id == id; });
    if (it == m_others.end())
        return nullptr;
    std::unique_ptr<WiFiConnection> previous = std::exchange(m_live, std::move(*it));
    m_others.erase(it);
    if (previous) {
        previous->abort(m_context);
        bury(std::move(previous));
    }
    return m_live.get();
}

void WiFiConnections::bury(std::unique_ptr<WiFiConnection> c)
{
    if (!c)
        return;
    m_buried.push_back(std::move(c));
    if (m_buried.size() == 1)
        QMetaObject::invokeMethod(
            m_context, [this] { m_buried.clear(); }, Qt::QueuedConnection);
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
