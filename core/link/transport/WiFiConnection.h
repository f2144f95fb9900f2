#pragma once
// One TCP connection of the Wi-Fi transport: the socket, the frames it decodes, the frame it
// encodes and the frames still being written, so the worker deals in frames. The socket's
// descriptor is the connection's own (LinkSocket): one reader, closed only here.
//
// Threads: only the transport's thread touches a connection.

#include "core/link/transport/LinkSocket.h"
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

// Without an acknowledgement of what we sent on `fd` for `timeoutMs`, the far end counts as gone.
void limitUnacknowledgedWait(int fd, unsigned timeoutMs);

struct WiFiConnection {
    struct Frame {
        std::size_t size = 0;
        std::size_t remaining = 0;
        bool counted = false; // session traffic on the live connection (watchdog, txBytes)
    };

    // An inbound connection, accepted as `fd`: until it proves itself it may make us keep no
    // more than a hello needs. Its socket is a child of `owner`.
    WiFiConnection(std::uint64_t connectionId, int fd, QObject* owner);
    // A connection being dialled through `tcp`, left for a descriptor of its own once it is up
    // (dialled()).
    WiFiConnection(std::uint64_t connectionId, QTcpSocket* tcp);
    ~WiFiConnection();
    WiFiConnection(const WiFiConnection&) = delete;
    WiFiConnection& operator=(const WiFiConnection&) = delete;

    // What the socket's events call, on `context`'s thread (see watch()).
    struct Handlers {
        std::function<void()> readable; // also the end of the stream, and a failed read
        std::function<void(std::size_t bytes)> written;
        std::function<void(bool error, const std::string& errorText)> closed; // the peer's close is no error
        std::function<void()> connected;
    };
    void watch(QObject* context, const Handlers& handlers);
    // It is the live connection now (`now`), its traffic counted in `rx` and `tx`; it may carry
    // whole frames (what it may pile up before its admission is screening's to bound).
    void becameLive(double now, std::atomic<std::uint64_t>& rx, std::atomic<std::uint64_t>& tx);
    // The connection we dialled is up (`now`): it reads and writes through its own descriptor
    // from now on.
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
    LinkSocket* socket = nullptr; // none while dialling, and once closed
    QTcpSocket* dialling = nullptr; // until the dial completes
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

    // Reads once and decodes what came into `messages`: the rest of an unfinished frame's body
    // is received where it will be handed out (no copy), what follows it into `buffer`, in the
    // same call. The bytes read; 0 when there are none now, or none will come (the socket says
    // which). Throws FrameCodecError on a frame that does not decode.
    std::size_t readFrames(std::span<std::uint8_t> buffer, double now, std::vector<LinkMessage>& messages);
    // Frames `message` (sealed by `cipher` when given) and writes it; true when all of it went
    // out at once. Throws what the seal throws.
    bool send(const LinkMessage& message, LinkCipher* cipher, bool counted, double now);
    // Writes `frame`: what the kernel takes now goes straight (no copy, no wait for a poll),
    // and only while nothing of an earlier frame waits; the rest waits in the socket's queue and
    // goes out as the connection drains. True when all went out at once.
    bool write(std::span<const std::uint8_t> frame, bool counted, double now);
    // The same for a frame in two parts (a header and the payload it is followed by).
    bool write(std::array<std::span<const std::uint8_t>, 2> parts, bool counted, double now);
    // The same for the first `size` bytes of `frame`, whose buffer waits in the socket's queue
    // itself when the kernel does not take all of it.
    bool write(Bytes frame, std::size_t size, bool counted, double now);
    // Answers with a pairingRejected frame carrying `body` and lets the socket close itself once
    // that is on its way; nothing of it reaches the handlers any more.
    void refuse(const Bytes& body, double now);
    // Closes at once, without a word.
    void abort();
    // Accounts for `bytes` the socket reports written.
    void written(std::size_t bytes, double now);
    // Whether a frame may be written past the socket right now (nothing waits ahead of it).
    bool drained() const { return unwritten.empty() && socket && socket->queued() == 0; }

private:
    // Accounts for a frame of `size` bytes of which `done` went out at once; true when all did.
    bool wrote(std::size_t size, std::size_t done, bool counted, double now);
    void sentFrame(std::size_t size, double now);
    void watchSocket();

    Handlers m_handlers;
    QObject* m_context = nullptr;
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
