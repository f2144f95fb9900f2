#pragma once
// Pieces the transport tests share: a plain POSIX socket standing in for the tablet, and frame
// builders.

#include "core/link/transport/WiFiTransport.h"
#include "core/wire/FrameCodec.h"
#include "testing/FakeServiceDirectory.h"
#include "testing/ManualClock.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace glyphory::test {

// Generous upper bound for something that is expected to happen; never a timing assertion.
inline constexpr std::chrono::milliseconds eventually { 10'000 };

LinkMessage message(MessageType type, std::uint64_t seq = 0, const std::string& payload = "{}");
LinkMessage helloMessage(const Uuid& instanceID, int protocolVersion = 1, const std::string& role = "client");
Bytes frameOf(const LinkMessage& message);

// A blocking TCP peer on loopback, optionally from a chosen local address (127.0.0.x).
class RawPeer {
public:
    RawPeer(std::uint16_t port, const std::string& fromAddress = "127.0.0.1");
    ~RawPeer();
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    void send(const Bytes& bytes);
    void send(const LinkMessage& m) { send(frameOf(m)); }
    // The next message; none when the connection closed (or nothing came within `eventually`).
    std::optional<LinkMessage> next();
    // True once the host has closed the connection (waits up to `eventually`).
    bool waitClosed();
    // Without waiting: true when the host has already closed or reset the connection.
    bool closedNow();
    void close();

private:
    int m_fd = -1;
    FrameDecoder m_decoder;
    std::vector<LinkMessage> m_ready;
};

// Lines of an event sink, collected for the test thread.
struct SinkLines {
    LinkStream<std::string> lines;
    StrokeTransport::EventSink sink()
    {
        return [this](const std::string& line) { lines.push(line); };
    }
    // The next line that starts with `prefix`, skipping others; empty when none came.
    std::string waitFor(const std::string& prefix);
    // Every line so far.
    std::vector<std::string> drain();
};

std::optional<LinkState> waitForState(StrokeTransport& transport, LinkState wanted);
std::optional<LinkMessage> nextIncoming(StrokeTransport& transport);
// Waits until the host listener is bound; returns its port (0 when it never was).
std::uint16_t waitListening(const WiFiTransport& transport);
// Waits until `count` timers are pending on `clock` (armed from the transport's thread).
bool waitForTimers(const ManualClock& clock, std::size_t count);

} // namespace glyphory::test
