#pragma once
// A connected TCP socket whose descriptor is ours alone. It is read only when asked, straight
// into the caller's memory, and written straight from it, with what the kernel does not take
// now kept here and written as the connection drains. The peer ending the stream only marks
// it ended: the descriptor is closed by its owner alone (close(), or the destructor), once
// everything read has been handed on, so its number never belongs to another file while
// anything of ours may still read or write it.
//
// Threads: the thread it lives on only.

#include <QObject>

#include <array>
#include <cstddef>
#include <cstdint>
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
    // Writes `parts` in one call while nothing waits ahead of them, as far as the kernel takes
    // them; the rest waits here, in order. The bytes written now.
    std::size_t write(std::array<std::span<const std::uint8_t>, 2> parts);
    // Bytes waiting to be written.
    std::size_t queued() const { return m_queue.size() - m_queueAt; }
    // Closes now: nothing more is read or written, and no event comes.
    void close();
    // Closes once what waits is written (or failed, or after `boundMs`), then deletes itself.
    void closeWhenWritten(int boundMs);

    std::string peerAddress() const;
    std::uint16_t peerPort() const;

private:
    void flushQueue();
    void fail(int error);

    int m_fd = -1;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    Events m_events;
    std::vector<std::uint8_t> m_queue; // unwritten bytes from m_queueAt on
    std::size_t m_queueAt = 0;
    bool m_ended = false;
    bool m_closing = false;
    std::optional<std::string> m_error;
};

} // namespace glyphory
