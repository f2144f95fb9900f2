/*
 * Builds messages and frames, plays a raw TCP peer against the transport, and turns the
 * transport's asynchronous output into blocking calls for the test thread. RawPeer writes encoded
 * frames, and feeds the bytes it reads to a decoder whose messages queue up until a test takes
 * them. The wait helpers read a stream or poll a value within `eventually`, and report a timeout
 * through their result, so the caller has to assert on it. Stream waits consume what they skip, so
 * tests must ask for lines and states in the order they are produced.
 */
#include "TransportTestSupport.h"

#include "core/wire/HandshakePayloads.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace glyphory::test {

LinkMessage message(MessageType type, std::uint64_t seq, const std::string& payload)
{
    LinkMessage m;
    m.type = type;
    m.seq = seq;
    // A fixed time makes messages built from the same arguments identical, so a test can compare a
    // received one with a freshly built one.
    m.tSender = 1.5;
    m.payload.assign(payload.begin(), payload.end());
    return m;
}

LinkMessage helloMessage(const Uuid& instanceID, int protocolVersion, const std::string& role)
{
    HelloPayload hello;
    hello.protocolVersion = static_cast<std::uint8_t>(protocolVersion);
    hello.role = role;
    hello.deviceName = "Test Pad";
    hello.instanceID = instanceID;
    return message(MessageType::hello, 0, json::encodeCompact(hello));
}

Bytes frameOf(const LinkMessage& m)
{
    return FrameCodec::encode(m);
}

RawPeer::RawPeer(std::uint16_t port, const std::string& fromAddress)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in local {};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, fromAddress.c_str(), &local.sin_addr);
    // The local port is still 0, so the system picks a free one. Binding before connecting fixes
    // the source address the host sees, which lets one test appear as several devices.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw std::runtime_error("bind failed");
    sockaddr_in remote {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
        throw std::runtime_error("connect failed");
    // Without this a small frame could be held back while earlier data is unacknowledged.
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

RawPeer::~RawPeer()
{
    close();
}

void RawPeer::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second close harmless: the destructor closes again after a test has done so.
    m_fd = -1;
}

void RawPeer::send(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The kernel may take part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error return instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send failed");
        done += static_cast<std::size_t>(n);
    }
}

std::optional<LinkMessage> RawPeer::next()
{
    // One read can hold several frames or part of one. Queued messages are handed out first, and a
    // read that completes no frame polls again with the full limit.
    while (m_ready.empty()) {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(eventually.count())) <= 0)
            return std::nullopt;
        std::uint8_t buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        for (auto& m : m_decoder.append(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n))))
            m_ready.push_back(std::move(m));
    }
    LinkMessage m = std::move(m_ready.front());
    m_ready.erase(m_ready.begin());
    return m;
}

bool RawPeer::waitClosed()
{
    for (;;) {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(eventually.count())) <= 0)
            return false;
        std::uint8_t buffer[4096];
        // These bytes bypass the decoder, so take the messages that matter with next() first. A
        // reset counts as closed too.
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
}

bool RawPeer::closedNow()
{
    std::uint8_t byte;
    // Peeking leaves the byte for a later next(); an open connection with nothing to read gives
    // EAGAIN.
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0)
        return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

std::string SinkLines::waitFor(const std::string& prefix)
{
    while (auto line = lines.next(eventually))
        if (line->rfind(prefix, 0) == 0)
            return *line;
    return {};
}

std::vector<std::string> SinkLines::drain()
{
    std::vector<std::string> out;
    while (auto line = lines.tryNext())
        out.push_back(*line);
    return out;
}

std::optional<LinkState> waitForState(StrokeTransport& transport, LinkState wanted)
{
    // The limit restarts with every state received, and the states passed over are gone for later
    // calls.
    while (auto state = transport.stateUpdates().next(eventually))
        if (*state == wanted)
            return state;
    return std::nullopt;
}

std::optional<LinkMessage> nextIncoming(StrokeTransport& transport)
{
    return transport.incoming().next(eventually);
}

std::uint16_t waitListening(const WiFiTransport& transport)
{
    const auto deadline = std::chrono::steady_clock::now() + eventually;
    while (transport.listeningPort() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return transport.listeningPort();
}

bool waitForTimers(const ManualClock& clock, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + eventually;
    // Wants the exact count. Waiting here before advancing the clock ensures that the timers are
    // already armed when it moves.
    while (clock.pendingTimers() != count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return clock.pendingTimers() == count;
}

} // namespace glyphory::test
