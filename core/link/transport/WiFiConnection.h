#pragma once
// One TCP connection of the Wi-Fi transport as its worker keeps it: the socket, the frames it
// decodes, the frames still being written, and what screening has learned of it. The reads and
// writes that bypass the socket's own buffers live here, so the worker deals in frames.
//
// Threads: only the transport's thread touches a connection.

#include "core/support/Uuid.h"
#include "core/wire/FrameCodec.h"

#include <QTcpSocket>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphory {

struct WiFiConnection {
    struct Frame {
        std::size_t size = 0;
        std::size_t remaining = 0;
        bool counted = false; // session traffic on the live connection (watchdog, txBytes)
    };

    std::uint64_t id = 0;
    QTcpSocket* socket = nullptr;
    std::string address; // remote address, for the per-address cap
    double openedAt = 0;
    FrameDecoder decoder;
    std::deque<Frame> unwritten;
    std::optional<Uuid> helloPeer; // a candidate's last hello
    std::optional<LinkMessage> lastHello; // a candidate's last hello, as it came
    // A candidate the session hears (its messages go up as candidate events, not held here).
    bool offered = false;
    std::vector<LinkMessage> held;
    std::size_t heldBytes = 0;
    // Handed up while this live connection was not admitted (see wifi::maxHeldMessages).
    std::size_t unadmittedMessages = 0, unadmittedBytes = 0;
    std::deque<LinkMessage> backlog; // decoded, not yet handed up (a paused live connection)
    bool paused = false; // not read until the session admits it
    bool closed = false;

    // Reads into `buffer`: what the socket has already taken in, else (when `fromKernel`)
    // straight from the kernel, one copy less. The bytes read; 0 when there are none now.
    std::size_t read(std::span<std::uint8_t> buffer, bool fromKernel);
    // Writes what of `frame` the kernel takes now, straight (no copy into the socket's buffer,
    // no wait for a poll), and only while nothing of an earlier frame waits in that buffer
    // (see drained()). The bytes written.
    std::size_t writeNow(std::span<const std::uint8_t> frame);
    // Leaves the rest of `frame`, from `done` on, to the socket's buffer; it goes out as the
    // connection drains.
    void queueRest(std::span<const std::uint8_t> frame, std::size_t done, bool counted);
    // Accounts for `bytes` the socket reports written; calls `done(size)` for each counted
    // frame that is now completely written.
    template<class Done> void written(std::size_t bytes, Done&& done)
    {
        while (bytes > 0 && !unwritten.empty()) {
            Frame& frame = unwritten.front();
            const std::size_t part = std::min(bytes, frame.remaining);
            frame.remaining -= part;
            bytes -= part;
            if (frame.remaining > 0)
                break;
            if (frame.counted)
                done(frame.size);
            unwritten.pop_front();
        }
    }
    // Whether a frame may be written past the socket right now (nothing waits ahead of it).
    bool drained() const { return unwritten.empty() && socket && socket->bytesToWrite() == 0; }
};

// Without an acknowledgement of what we sent for `timeoutMs`, the far end counts as gone.
void limitUnacknowledgedWait(QTcpSocket& socket, unsigned timeoutMs);

} // namespace glyphory
