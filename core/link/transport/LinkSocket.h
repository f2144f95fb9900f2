#pragma once
// A connected TCP socket whose descriptor is ours alone. It is read only when asked, straight
// into the caller's memory, and written straight from it, with what the kernel does not take
// now kept here and written as the connection drains. The peer ending the stream only marks
// it ended: the descriptor is closed by its owner alone (close(), or the destructor), once
// everything read has been handed on, so its number never belongs to another file while
// anything of ours may still read or write it.
//
// Threads: the thread it lives on only.

#include "core/support/Base64.h"

#include <QObject>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QSocketNotifier;
class QTcpSocket;

namespace glyphory {

class LinkSocket final : public QObject {
public:
    struct Events {
        std::function<void()> readable; // something to read, the end of the stream, or a failure
        std::function<void(std::size_t bytes)> written; // bytes of the queue went out
        std::function<void(const std::string& errorText)> writeFailed; // heard on a later turn
    };

    // Takes `fd`, a connected stream socket: it becomes non-blocking, and small writes leave at
    // once (no coalescing delay). A descriptor below 0 makes a socket that is already closed.
    LinkSocket(int fd, QObject* parent);
    ~LinkSocket() override;
    LinkSocket(const LinkSocket&) = delete;
    LinkSocket& operator=(const LinkSocket&) = delete;

    // The descriptor of `socket`, connected, as one of our own: the socket lets go of its own
    // (it never read from it: nothing it took in is lost) and can be deleted. -1 when it has none.
    static int takeDescriptor(QTcpSocket& socket);

    void watch(Events events);
    int descriptor() const { return m_fd; }
    // Whether reading found the end of the stream, and what failed; either way nothing more
    // comes.
    bool ended() const { return m_ended; }
    const std::optional<std::string>& error() const { return m_error; }
    // Stops, or starts again, hearing that there is something to read.
    void setReading(bool on);

    // Reads into `parts`, the first filled before the second, in one call; 0 when nothing is
    // there now, or nothing more will come (ended(), error()).
    std::size_t read(std::array<std::span<std::uint8_t>, 2> parts);
    // Writes what waits here, then `parts` in one call if nothing waits ahead of them any more,
    // as far as the kernel takes them; a copy of the rest waits here, in order. The bytes of
    // `parts` written now; what went out of the queue is told through Events::written.
    std::size_t write(std::array<std::span<const std::uint8_t>, 2> parts);
    // The same for the first `size` bytes of a buffer the caller gives up: the rest waits here in
    // that buffer itself (no copy). Written, it is kept for spareBuffer(), as are the copies.
    std::size_t write(Bytes buffer, std::size_t size);
    // Buffers of large frames kept for later ones, at most this many bytes of them: a burst of
    // 1 MiB frames that waited to go out (a session's window of 8, or more handed to the
    // transport at once) is built again in the same memory, as the single byte queue this
    // replaced kept its largest size. Small frames come from the allocator.
    static constexpr std::size_t minSpareBytes = 64 * 1024;
    static constexpr std::size_t maxSpareBytes = 32 * 1024 * 1024 + 4096;
    // A buffer to build a frame of `size` bytes in: one that an earlier large frame left once
    // written, when one holds that many (its memory already in use, so the frame is built
    // without allocating or faulting pages afresh), else an empty one. Its content is stale.
    Bytes spareBuffer(std::size_t size);
    // Bytes waiting to be written.
    std::size_t queued() const { return m_queued; }
    // Closes now: nothing more is read or written, and no event comes.
    void close();
    // Closes once what waits is written (or failed, or after `boundMs`), then deletes itself.
    void closeWhenWritten(int boundMs);

    std::string peerAddress() const;
    std::uint16_t peerPort() const;

private:
    // Bytes waiting to be written: `bytes` from `at` to `end`. A copy of borrowed bytes
    // (`copied`) may take more behind it; a buffer given up is written as it is.
    struct Pending {
        Bytes bytes;
        std::size_t at = 0;
        std::size_t end = 0;
        bool copied = false;
    };

    void flushQueue();
    // Writes what waits, as far as the kernel takes it now; the bytes written.
    std::size_t sendQueued();
    // Writes `parts` while nothing waits, as far as the kernel takes them now; the bytes written.
    std::size_t sendNow(std::array<std::span<const std::uint8_t>, 2> parts);
    // Tells the writer that `bytes` of what waited went out.
    void reportWritten(std::size_t bytes);
    void fail(int error);
    void keepSpare(Bytes buffer);

    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    Events m_events;
    std::deque<Pending> m_queue; // oldest first
    std::size_t m_queued = 0; // the bytes m_queue still holds
    std::vector<Bytes> m_spares;
    std::size_t m_spareBytes = 0; // their capacities
    bool m_ended = false;
    bool m_closing = false;
    std::optional<std::string> m_error;
};

} // namespace glyphory
