/*
 * Moves bytes between a non-blocking TCP descriptor and its owner, and queues what the kernel
 * refuses. Both write() forms drain the queue first and send new bytes directly only if nothing
 * waits, so the order holds; the remainder joins the queue, and the write notifier resumes it
 * through flushQueue(). Large buffers that have gone out return to a bounded pool for later
 * frames. A failure or the end of the stream only records the state and silences notifiers, while
 * close() alone releases the descriptor.
 */
#include "core/link/transport/LinkSocket.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace glyphory {

LinkSocket::LinkSocket(int fd, QObject* parent)
    : QObject(parent)
    , m_fd(fd)
{
    if (m_fd < 0) {
        m_ended = true;
        return;
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_fd, F_SETFD, FD_CLOEXEC);
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    // QSocketNotifier starts enabled. Reading has to wait until watch() has installed the
    // handlers, and a writable socket with an empty queue would wake the event loop again and
    // again.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    QObject::connect(m_readNotifier, &QSocketNotifier::activated, this, [this] {
        if (m_events.readable)
            m_events.readable();
    });
    QObject::connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] { flushQueue(); });
}

LinkSocket::~LinkSocket()
{
    close();
}

int LinkSocket::takeDescriptor(QTcpSocket& socket)
{
    const auto own = socket.socketDescriptor();
    if (own < 0)
        return -1;
    // When duplication fails, fd is -1 and the socket is aborted all the same, so the connection
    // ends.
    const int fd = ::fcntl(static_cast<int>(own), F_DUPFD_CLOEXEC, 0);
    // Only the descriptor closes here; the connection stays open through ours.
    QObject::disconnect(&socket, nullptr, nullptr, nullptr);
    socket.abort();
    return fd;
}

void LinkSocket::watch(Events events)
{
    m_events = std::move(events);
    setReading(true);
}

void LinkSocket::setReading(bool on)
{
    // A request to enable is refused after the end, a failure or the start of closing. At the end
    // of the stream the descriptor stays readable, so an enabled notifier would keep firing.
    if (m_readNotifier)
        m_readNotifier->setEnabled(on && !m_ended && !m_error && !m_closing);
}

std::size_t LinkSocket::read(std::array<std::span<std::uint8_t>, 2> parts)
{
    // A request for zero bytes must not reach recvmsg: its result of 0 would be taken for the end
    // of the stream below.
    if (m_fd < 0 || m_ended || m_error || m_closing || parts[0].size() + parts[1].size() == 0)
        return 0;
    iovec into[2] = { { parts[0].data(), parts[0].size() }, { parts[1].data(), parts[1].size() } };
    msghdr message {};
    // Empty spans are left out: with sizes 0 and 100 the message starts at into[1] and has one
    // piece.
    message.msg_iov = into[0].iov_len > 0 ? into : into + 1;
    message.msg_iovlen = into[0].iov_len > 0 && into[1].iov_len > 0 ? 2 : 1;
    ssize_t got = 0;
    do
        got = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
    while (got < 0 && errno == EINTR);
    if (got > 0)
        return static_cast<std::size_t>(got);
    if (got == 0) {
        m_ended = true;
        setReading(false);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        m_error = std::strerror(errno);
        setReading(false);
    }
    return 0;
}

namespace {

// Sends `count` pieces in one call; how many bytes went, 0 when the kernel takes none now, -1
// on a failure (errno says which).
ssize_t sendPieces(int fd, iovec* pieces, std::size_t count)
{
    msghdr message {};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    ssize_t n = 0;
    do
        n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return n;
}

// Sends what `parts` hold from `done` on, in one call, as sendPieces.
ssize_t sendParts(int fd, std::array<std::span<const std::uint8_t>, 2> parts, std::size_t done)
{
    // With parts of 10 and 50 bytes and done = 25, first is 10: the first piece is empty, and the
    // second starts at 15 with 35 bytes left.
    const std::size_t first = std::min(done, parts[0].size());
    iovec left[2] = { { const_cast<std::uint8_t*>(parts[0].data()) + first, parts[0].size() - first },
        { const_cast<std::uint8_t*>(parts[1].data()) + (done - first), parts[1].size() - (done - first) } };
    return left[0].iov_len > 0 ? sendPieces(fd, left, 2) : sendPieces(fd, left + 1, 1);
}

} // namespace

std::size_t LinkSocket::write(std::array<std::span<const std::uint8_t>, 2> parts)
{
    const std::size_t size = parts[0].size() + parts[1].size();
    const std::size_t earlier = sendQueued();
    const std::size_t done = sendNow(parts);
    if (done < size && m_fd >= 0 && !m_error) {
        // Small frames waiting behind one another share one copy, until it starts going out. A
        // new copy is made in a kept buffer when one holds it.
        if (m_queue.empty() || !m_queue.back().copied || m_queue.back().at > 0) {
            Bytes copy = spareBuffer(size - done);
            copy.clear();
            m_queue.push_back(Pending { std::move(copy), 0, 0, true });
        }
        Pending& pending = m_queue.back();
        // skip passes over what was already sent: with parts of 8 and 100 bytes and done = 20, the
        // first adds nothing and the second adds its last 88.
        std::size_t skip = done;
        for (const auto& part : parts) {
            const std::size_t s = std::min(skip, part.size());
            skip -= s;
            pending.bytes.insert(
                pending.bytes.end(), part.begin() + static_cast<std::ptrdiff_t>(s), part.end());
        }
        // Set again after each append, because sendQueued() sends up to end and not up to the size
        // of the buffer.
        pending.end = pending.bytes.size();
        m_queued += size - done;
        m_writeNotifier->setEnabled(true);
    }
    reportWritten(earlier);
    return done;
}

std::size_t LinkSocket::write(Bytes buffer, std::size_t size)
{
    size = std::min(size, buffer.size());
    const std::size_t earlier = sendQueued();
    const std::size_t done = sendNow({ std::span<const std::uint8_t>(buffer.data(), size), {} });
    if (done < size && m_fd >= 0 && !m_error) {
        // done becomes the entry's start, so the sent bytes stay in the buffer and nothing is
        // moved forward.
        m_queue.push_back(Pending { std::move(buffer), done, size, false });
        m_queued += size - done;
        m_writeNotifier->setEnabled(true);
    } else {
        // Also reached when the socket is closed or has failed: the unsent bytes are dropped and
        // only the memory may be kept.
        keepSpare(std::move(buffer));
    }
    reportWritten(earlier);
    return done;
}

std::size_t LinkSocket::sendNow(std::array<std::span<const std::uint8_t>, 2> parts)
{
    const std::size_t size = parts[0].size() + parts[1].size();
    std::size_t done = 0;
    // Nothing is sent past a waiting queue, since those bytes would overtake older ones. A partial
    // send goes round again until the kernel refuses.
    while (m_fd >= 0 && !m_error && queued() == 0 && done < size) {
        const ssize_t n = sendParts(m_fd, parts, done);
        if (n < 0)
            fail(errno);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void LinkSocket::reportWritten(std::size_t bytes)
{
    // Told once the new frame has its place: the writer sees a consistent queue.
    if (bytes > 0 && !m_closing && m_events.written)
        m_events.written(bytes);
}

Bytes LinkSocket::spareBuffer(std::size_t size)
{
    // Takes the first buffer that is large enough, not the closest in size.
    const auto fits = std::find_if(
        m_spares.begin(), m_spares.end(), [size](const Bytes& b) { return b.capacity() >= size; });
    if (fits == m_spares.end())
        return {};
    Bytes buffer = std::move(*fits);
    m_spares.erase(fits);
    m_spareBytes -= buffer.capacity();
    return buffer;
}

void LinkSocket::keepSpare(Bytes buffer)
{
    // A buffer that is too small, or would push the pool over its cap, is freed on return.
    if (buffer.capacity() < minSpareBytes || m_spareBytes + buffer.capacity() > maxSpareBytes)
        return;
    m_spareBytes += buffer.capacity();
    m_spares.push_back(std::move(buffer));
}

// Runs when the kernel can take more. While closing, progress is no longer reported; the socket
// instead closes and deletes itself once the queue is empty or has failed.
void LinkSocket::flushQueue()
{
    const std::size_t done = sendQueued();
    if (m_closing) {
        if (queued() == 0 || m_error) {
            close();
            // Deferred, because this runs inside a signal of m_writeNotifier, which is a child of
            // this object.
            deleteLater();
        }
        return;
    }
    if (done > 0 && m_events.written)
        m_events.written(done);
}

std::size_t LinkSocket::sendQueued()
{
    std::size_t done = 0;
    while (m_fd >= 0 && !m_error && !m_queue.empty()) {
        // Everything waiting goes in one call, as far as the kernel takes it.
        constexpr std::size_t maxParts = 16;
        iovec parts[maxParts];
        std::size_t count = 0;
        for (auto it = m_queue.begin(); it != m_queue.end() && count < maxParts; ++it, ++count)
            parts[count] = { it->bytes.data() + it->at, it->end - it->at };
        const ssize_t n = sendPieces(m_fd, parts, count);
        if (n < 0)
            fail(errno);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
        m_queued -= static_cast<std::size_t>(n);
        // Spreads the sent bytes over the entries, oldest first: with 100 and 200 bytes waiting
        // and n = 250, the first entry is removed and the second stays with at = 150 and 50 bytes
        // left.
        for (std::size_t left = static_cast<std::size_t>(n); left > 0;) {
            Pending& front = m_queue.front();
            const std::size_t part = std::min(left, front.end - front.at);
            front.at += part;
            left -= part;
            if (front.at < front.end)
                break;
            keepSpare(std::move(front.bytes));
            m_queue.pop_front();
        }
    }
    // Left enabled with nothing to send, the notifier would fire continuously.
    if (m_queue.empty() && m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    return done;
}

void LinkSocket::fail(int error)
{
    m_error = std::strerror(error);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    setReading(false);
    if (m_closing)
        return;
    // Heard on a later turn: the writer may be in the middle of its own work on the connection.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again because the socket may have been closed between the failure and this
            // turn.
            if (m_fd >= 0 && !m_closing && m_events.writeFailed)
                m_events.writeFailed(*m_error);
        },
        Qt::QueuedConnection);
}

void LinkSocket::close()
{
    // The notifiers leave the descriptor before it is closed: its number may be reused at once.
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    // m_fd becomes -1 in the same step, so a second call, such as the destructor's after an
    // explicit close(), does nothing.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

void LinkSocket::closeWhenWritten(int boundMs)
{
    // Set first: from here on setReading() cannot enable the notifier, and flushQueue() takes its
    // closing branch.
    m_closing = true;
    setReading(false);
    if (queued() == 0 || m_fd < 0 || m_error) {
        close();
        deleteLater();
        return;
    }
    // The bound covers a peer that stops reading. With this as context, the timer is dropped if
    // the socket is deleted earlier.
    QTimer::singleShot(boundMs, this, [this] {
        close();
        deleteLater();
    });
}

std::string LinkSocket::peerAddress() const
{
    sockaddr_storage address {};
    socklen_t size = sizeof address;
    // Empty when the socket is closed or the system no longer knows a peer.
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return {};
    return QHostAddress(reinterpret_cast<const sockaddr*>(&address)).toString().toStdString();
}

std::uint16_t LinkSocket::peerPort() const
{
    sockaddr_storage address {};
    socklen_t size = sizeof address;
    if (m_fd < 0 || ::getpeername(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

} // namespace glyphory
