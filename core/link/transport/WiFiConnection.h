#pragma once
// One TCP connection of the Wi-Fi transport: the socket, the frames it decodes, the frame it
// encodes and the part of it still being written. The reads and writes that bypass the socket's
// own buffers live here, so the worker deals in frames.
//
// Threads: only the transport's thread touches a connection.

#include "core/wire/FrameCodec.h"
#include "core/wire/SendWatchdog.h"

#include <QTcpSocket>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace glyphory {

class LinkCipher;

namespace wifi {
// A connection that has not proven itself may send no larger frame than a hello needs.
inline constexpr std::uint32_t helloFrameBytes = 16 * 1024;
// Without an acknowledgement of what we sent for this long, the far end is gone (a roam that
// left no FIN): heartbeats leave every second, so something is always waiting to be acked.
inline constexpr unsigned userTimeoutMs = 5000;

// The size of `message`'s frame, its payload sealed when there is a cipher.
std::size_t frameBytes(const LinkMessage& message, const LinkCipher* cipher);
// Writes that frame at the front of `buffer`, which only grows (frames of the usual sizes are
// built in memory that is already there). Throws what the seal throws.
void encodeFrameInto(Bytes& buffer, const LinkMessage& message, LinkCipher* cipher);
} // namespace wifi

// Without an acknowledgement of what we sent for `timeoutMs`, the far end counts as gone.
void limitUnacknowledgedWait(QTcpSocket& socket, unsigned timeoutMs);

struct WiFiConnection {
    struct Frame {
        std::size_t size = 0;
        std::size_t remaining = 0;
        bool counted = false; // session traffic on the live connection (watchdog, txBytes)
    };

    // Takes `socket` as it came in (`inbound`: until it proves itself it may make us keep no
    // more than a hello needs) or as it is dialled.
    WiFiConnection(std::uint64_t connectionId, QTcpSocket* tcp, bool inbound);

    // What the socket's signals call, on `context`'s thread (see watch()).
    struct Handlers {
        std::function<void()> readable;
        std::function<void(qint64 bytes)> written;
        std::function<void(bool error, const std::string& errorText)> closed; // the peer's close is no error
        std::function<void()> connected;
    };
    void watch(QObject* context, const Handlers& handlers);
    // It is the live connection now (`now`), its traffic counted in `rx` and `tx`; it may carry
    // whole frames (what it may pile up before its admission is screening's to bound).
    void becameLive(double now, std::atomic<std::uint64_t>& rx, std::atomic<std::uint64_t>& tx);
    // The connection we dialled is up (`now`).
    void dialled(double now);
    // The event log's line for writes that stalled `stalled` seconds (`window`: unacknowledged
    // reliable messages).
    std::string wedgeLine(double stalled, int window) const;
    // When it last sent: by the transport's thread, or by a caller writing at once (`direct`).
    std::optional<double> lastSentAt(std::optional<double> direct) const
    {
        return direct && (!lastTxAt || *lastTxAt < *direct) ? direct : lastTxAt;
    }

    std::uint64_t id = 0;
    QTcpSocket* socket = nullptr;
    FrameDecoder decoder;
    std::deque<Frame> unwritten;
    bool closed = false;
    // As the live connection: whether it was ever up (its dial completed, or it was promoted),
    // since when, its last traffic, and its writes still in progress.
    bool ready = false;
    std::optional<double> connectedAt, lastRxAt, lastTxAt;
    LinkSendWatchdog watchdog;
    // The owner's byte counters, which a live connection's traffic adds to (counted frames only).
    std::atomic<std::uint64_t>* rxCount = nullptr;
    std::atomic<std::uint64_t>* txCount = nullptr;

    // Reads into `buffer`: what the socket has already taken in, else (when `fromKernel`)
    // straight from the kernel, one copy less. The bytes read; 0 when there are none now.
    std::size_t read(std::span<std::uint8_t> buffer, bool fromKernel, double now);
    // Reads once and decodes what came into `messages`: the rest of a big frame's body is
    // received where it will be handed out, in as few reads as the kernel allows (no copy
    // through `buffer`), other bytes through `buffer`. The bytes read; 0 when there are none
    // now. Throws FrameCodecError on a frame that does not decode.
    std::size_t readFrames(
        std::span<std::uint8_t> buffer, bool fromKernel, double now, std::vector<LinkMessage>& messages);
    // Frames `message` (sealed by `cipher` when given) and writes it; true when all of it went
    // out at once. Throws what the seal throws.
    bool send(const LinkMessage& message, LinkCipher* cipher, bool counted, double now);
    // Writes `frame`: what the kernel takes now goes straight (no copy into the socket's buffer,
    // no wait for a poll), and only while nothing of an earlier frame waits in that buffer; the
    // rest waits there and goes out as the connection drains. True when all went out at once.
    bool write(std::span<const std::uint8_t> frame, bool counted, double now);
    // The same for a frame in two parts (a header and the payload it is followed by).
    bool write(std::array<std::span<const std::uint8_t>, 2> parts, bool counted, double now);
    // Answers with a pairingRejected frame carrying `body` and lets the socket close itself once
    // that is on its way; `handlers`' connections to the socket end now.
    void refuse(const Bytes& body, double now, QObject* handlers);
    // Closes at once, without a word.
    void abort(QObject* handlers);
    // Accounts for `bytes` the socket reports written.
    void written(std::size_t bytes, double now);
    // Whether a frame may be written past the socket right now (nothing waits ahead of it).
    bool drained() const { return unwritten.empty() && socket && socket->bytesToWrite() == 0; }

private:
    void sentFrame(std::size_t size, double now);

    Bytes m_frame; // the frame being written; only grows
};

// The connections a worker holds: the live one, the others (inbound ones not live), and closed
// ones, kept until the event that closed them has been handled so that a read loop still looking
// at one finds it marked closed.
class WiFiConnections {
public:
    explicit WiFiConnections(QObject* context)
        : m_context(context)
    { }

    WiFiConnection* live() const { return m_live.get(); }
    WiFiConnection* byId(std::uint64_t id) const;
    // The live one, else the oldest other; none when none is held.
    WiFiConnection* first() const;
    WiFiConnection* add(std::unique_ptr<WiFiConnection> c);
    std::unique_ptr<WiFiConnection> take(const WiFiConnection* c);
    // Makes the other `id` live, closing the one before without a word; none when `id` is not
    // held.
    WiFiConnection* makeLive(std::uint64_t id);
    void bury(std::unique_ptr<WiFiConnection> c);
    void clearBuried() { m_buried.clear(); }

private:
    QObject* m_context; // the owner: its handlers leave a closed socket, and it frees the buried
    std::unique_ptr<WiFiConnection> m_live;
    std::vector<std::unique_ptr<WiFiConnection>> m_others; // oldest first
    std::vector<std::unique_ptr<WiFiConnection>> m_buried;
};

} // namespace glyphory
