/*
 * Carries frames over one TCP connection and keeps the set of connections a worker holds. An
 * inbound connection starts on its own descriptor; a dialled one starts on a Qt socket and changes
 * over in dialled(), after which both read and write alike. Outgoing frames go to the socket at
 * once; what it does not take is tracked in order in `unwritten`, and a frame counts as sent only
 * when its last byte is reported gone. A closed connection gives up its socket and, once buried,
 * is freed on a later turn of the event loop.
 */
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
#include <utility>

namespace glyphory {

std::size_t wifi::frameBytes(const LinkMessage& message, const LinkCipher* cipher)
{
    return FrameCodec::headerBytes + message.payload.size() + (cipher ? LinkCipher::sealOverhead : 0);
}

void wifi::encodeFrameInto(Bytes& buffer, const LinkMessage& message, LinkCipher* cipher)
{
    const std::size_t frameSize = frameBytes(message, cipher);
    // A larger buffer keeps its size, so the frame may end before the buffer does; send()
    // therefore passes the frame's size along.
    if (buffer.size() < frameSize)
        buffer.resize(frameSize);
    FrameCodec::writeHeader(buffer.data(), message, frameSize - FrameCodec::headerBytes);
    std::uint8_t* body = buffer.data() + FrameCodec::headerBytes;
    if (cipher)
        cipher->sealTo(message.payload, message.wireType(), message.seq, body);
    else if (!message.payload.empty())
        std::memcpy(body, message.payload.data(), message.payload.size());
}

WiFiConnection::WiFiConnection(std::uint64_t connectionId, int fd, QObject* owner)
    : id(connectionId)
    , socket(new LinkSocket(fd, owner))
{
    decoder.setMaxFrameBytes(wifi::helloFrameBytes);
    limitUnacknowledgedWait(fd, wifi::userTimeoutMs);
}

WiFiConnection::WiFiConnection(std::uint64_t connectionId, QTcpSocket* tcp)
    : id(connectionId)
    , dialling(tcp)
{ }

WiFiConnection::~WiFiConnection()
{
    if (!closed)
        abort();
}

void WiFiConnection::watch(QObject* context, const Handlers& handlers)
{
    m_context = context;
    m_handlers = handlers;
    if (socket) {
        watchSocket();
        return;
    }
    // When the peer closes, Qt reports an error and then the disconnect, so `closed` can run twice
    // for one connection.
    QObject::connect(
        dialling, &QTcpSocket::disconnected, context, [closed = handlers.closed] { closed(false, {}); });
    QObject::connect(dialling, &QTcpSocket::errorOccurred, context,
        [this, closed = handlers.closed](QAbstractSocket::SocketError error) {
            if (error == QAbstractSocket::RemoteHostClosedError)
                closed(false, {});
            else if (dialling)
                closed(true, dialling->errorString().toStdString());
        });
    if (handlers.connected)
        QObject::connect(dialling, &QTcpSocket::connected, context, handlers.connected);
}

void WiFiConnection::watchSocket()
{
    socket->watch({ m_handlers.readable, m_handlers.written,
        [closed = m_handlers.closed](const std::string& errorText) { closed(true, errorText); } });
}

void WiFiConnection::becameLive(double now, std::atomic<std::uint64_t>& rx, std::atomic<std::uint64_t>& tx)
{
    // Lifts the hello-sized limit an inbound connection starts with. Setting the counters below
    // switches on traffic accounting: readFrames() and sentFrame() skip it while they are null.
    decoder.setMaxFrameBytes(FrameCodec::maxFrameBytes);
    ready = true;
    connectedAt = lastRxAt = now;
    rxCount = &rx;
    txCount = &tx;
}

void WiFiConnection::dialled(double now)
{
    // Qt's socket would close its descriptor the moment it read the end of the stream, before
    // telling us; ours closes when we say so.
    const int fd = LinkSocket::takeDescriptor(*dialling);
    if (fd < 0)
        qCWarning(wifiLog, "Cannot keep the dialled connection: %s", std::strerror(errno));
    // Deleted later because this may be running inside one of that socket's own signals.
    std::exchange(dialling, nullptr)->deleteLater();
    socket = new LinkSocket(fd, m_context);
    watchSocket();
    if (fd < 0) {
        // Queued, so that the caller is done with the connection before the handler runs; if the
        // socket is deleted first, the call is dropped.
        QMetaObject::invokeMethod(
            socket, [closed = m_handlers.closed] { closed(true, "no descriptor"); }, Qt::QueuedConnection);
        return;
    }
    limitUnacknowledgedWait(fd, wifi::userTimeoutMs);
    ready = true;
    connectedAt = now;
}

std::string WiFiConnection::wedgeLine(double stalled, int window) const
{
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", stalled);
    // With 3 pending, a window of 8 and 2.34 s stalled: "Link send wedged queue=3 window=8/8
    // lastWrite=2.3s".
    return "Link send wedged queue=" + std::to_string(watchdog.pendingCount)
        + " window=" + std::to_string(window) + "/8 lastWrite=" + seconds + "s";
}

std::size_t WiFiConnection::readFrames(
    std::span<std::uint8_t> buffer, double now, std::vector<LinkMessage>& messages)
{
    if (!socket)
        return 0;
    // One read fills the unfinished body first, then `buffer`. With 600 bytes of room and 1000
    // read, 600 go to the body and 400 land at the front of `buffer`.
    const std::span<std::uint8_t> room = decoder.bodyRoom();
    const std::size_t got = socket->read({ room, buffer });
    if (got == 0)
        return 0;
    if (rxCount) {
        lastRxAt = now;
        *rxCount += got;
    }
    const std::size_t intoRoom = std::min(got, room.size());
    // The body goes to the decoder before the bytes that follow it in the stream; the other order
    // would mix up two frames. This replaces whatever `messages` held.
    if (intoRoom > 0)
        messages = decoder.bodyReceived(intoRoom);
    if (got > intoRoom) {
        auto more = decoder.append(std::span<const std::uint8_t>(buffer.data(), got - intoRoom));
        if (messages.empty())
            messages = std::move(more);
        else
            messages.insert(
                messages.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return got;
}

bool WiFiConnection::send(const LinkMessage& message, LinkCipher* cipher, bool counted, double now)
{
    if (cipher || message.payload.empty()) {
        // Sealed straight into the buffer that is written, and that waits if the kernel does
        // not take all of it: the frame is never copied.
        const std::size_t size = wifi::frameBytes(message, cipher);
        Bytes frame = socket ? socket->spareBuffer(size) : Bytes();
        // If the seal throws here, nothing has been written yet, so no partial frame leaves.
        wifi::encodeFrameInto(frame, message, cipher);
        return write(std::move(frame), size, counted, now);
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
    return wrote(size, socket ? socket->write(parts) : 0, counted, now);
}

bool WiFiConnection::write(Bytes frame, std::size_t size, bool counted, double now)
{
    return wrote(size, socket ? socket->write(std::move(frame), size) : 0, counted, now);
}

// With a size of 1000 and 300 done, the frame is queued with 700 remaining. Without a socket
// `done` is 0, so the whole frame counts as unwritten.
bool WiFiConnection::wrote(std::size_t size, std::size_t done, bool counted, double now)
{
    if (done == size) {
        if (counted)
            sentFrame(size, now);
        return true;
    }
    // A failed write is reported by the socket on a later turn, and closes the connection.
    unwritten.push_back(Frame { size, size - done, counted });
    return false;
}

// The socket reports bytes, not frames, so they are spent on the oldest frame first. With 700 and
// 200 remaining, 800 bytes finish the first frame and leave 100 of the second.
void WiFiConnection::written(std::size_t bytes, double now)
{
    while (bytes > 0 && !unwritten.empty()) {
        Frame& frame = unwritten.front();
        const std::size_t part = std::min(bytes, frame.remaining);
        frame.remaining -= part;
        bytes -= part;
        if (frame.remaining > 0)
            break;
        // Counted at its full size, since wrote() did not count the part that left at once.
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

void WiFiConnection::refuse(const Bytes& body, double now)
{
    LinkMessage refusal;
    refusal.type = MessageType::pairingRejected;
    refusal.tSender = now;
    refusal.payload = body;
    const Bytes frame = FrameCodec::encode(refusal);
    closed = true;
    if (!socket) {
        abort();
        return;
    }
    socket->write({ std::span<const std::uint8_t>(frame), {} });
    // Bounded like every unacknowledged write: a peer that takes nothing cannot keep it.
    std::exchange(socket, nullptr)->closeWhenWritten(static_cast<int>(wifi::userTimeoutMs));
}

// May be called again: each pointer is cleared as it is given up, so a second call finds nothing
// to close.
void WiFiConnection::abort()
{
    closed = true;
    if (socket) {
        socket->close();
        std::exchange(socket, nullptr)->deleteLater();
    }
    if (dialling) {
        // Aborting a connected Qt socket emits its disconnected signal on the spot; cut off first,
        // it cannot call back into `closed`.
        QObject::disconnect(dialling, nullptr, nullptr, nullptr);
        dialling->abort();
        std::exchange(dialling, nullptr)->deleteLater();
    }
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
    // The pointer stays good when the vector grows or shrinks, as only the owning pointers move.
    return m_others.emplace_back(std::move(c)).get();
}

// Hands over ownership without closing the connection; null when `c` is neither live nor among the
// others.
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
    // Moving out leaves a null entry in m_others, which byId() would dereference, so it is erased
    // before the previous connection is closed.
    std::unique_ptr<WiFiConnection> previous = std::exchange(m_live, std::move(*it));
    m_others.erase(it);
    if (previous) {
        previous->abort();
        bury(std::move(previous));
    }
    return m_live.get();
}

void WiFiConnections::bury(std::unique_ptr<WiFiConnection> c)
{
    if (!c)
        return;
    m_buried.push_back(std::move(c));
    // Only the first one queues the clearing, and those buried before it runs share it. Being
    // queued, it runs after the current handler has returned.
    if (m_buried.size() == 1)
        QMetaObject::invokeMethod(
            m_context, [this] { m_buried.clear(); }, Qt::QueuedConnection);
}

void limitUnacknowledgedWait(int fd, unsigned timeoutMs)
{
    if (fd < 0)
        return;
    // A failure is only logged: the connection carries on under the system's own limit.
    if (::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs) != 0)
        qCWarning(wifiLog, "Cannot limit how long unacknowledged data may wait: %s", std::strerror(errno));
}

} // namespace glyphory
