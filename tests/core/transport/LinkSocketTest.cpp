// The connection's own descriptor: it stays ours after the peer ends the stream, and what the
// kernel did not take goes out later, in order.

#include "core/link/transport/LinkSocket.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace glyphory::test {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
    int ours = -1;
    int peer = -1;
    SocketPair()
    {
        int fds[2] = { -1, -1 };
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            peer = fds[1];
        }
    }
    ~SocketPair()
    {
        if (peer >= 0)
            ::close(peer);
    }
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;
};

std::span<const std::uint8_t> bytes(const std::string& text)
{
    return { reinterpret_cast<const std::uint8_t*>(text.data()), text.size() };
}

TEST(LinkSocket, APeerThatWritesThenClosesLeavesTheDescriptorOursUntilWeCloseIt)
{
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    ASSERT_EQ(::write(pair.peer, "hello", 5), 5);
    ::close(std::exchange(pair.peer, -1));

    LinkSocket socket(pair.ours, nullptr);
    std::string heardError;
    socket.watch({ {}, {}, [&heardError](const std::string& text) { heardError = text; } });
    std::uint8_t head[3];
    std::uint8_t rest[16];
    ASSERT_EQ(socket.read({ std::span<std::uint8_t>(head), std::span<std::uint8_t>(rest) }), 5U);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 3) + std::string(reinterpret_cast<char*>(rest), 2),
        "hello");
    EXPECT_EQ(socket.read({ std::span<std::uint8_t>(head), {} }), 0U);
    EXPECT_TRUE(socket.ended());

    // A file opened now cannot have the connection's number, and our writes cannot reach it.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("opened-after-the-close")).toStdString();
    const int file = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    EXPECT_NE(file, socket.descriptor());
    int type = 0;
    socklen_t size = sizeof type;
    ASSERT_EQ(::getsockopt(socket.descriptor(), SOL_SOCKET, SO_TYPE, &type, &size), 0);
    EXPECT_EQ(type, SOCK_STREAM);
    socket.write({ bytes("frame"), {} });
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (heardError.empty() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(heardError.empty()); // the broken pipe, heard on a later turn
    struct stat info { };
    ASSERT_EQ(::fstat(file, &info), 0);
    EXPECT_EQ(info.st_size, 0);
    ::close(file);

    socket.close();
    EXPECT_EQ(socket.descriptor(), -1);
}

TEST(LinkSocket, WhatTheKernelDidNotTakeGoesOutInOrderBeforeTheClose)
{
    SocketPair pair;
    ASSERT_GE(pair.ours, 0);
    const int small = 4096;
    ::setsockopt(pair.ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string first(3 << 20, '\0');
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<char>(i * 7 + i / 4096);
    const std::string header = "HDR!";
    const std::string second = "and the next frame behind it";

    QPointer<LinkSocket> socket = new LinkSocket(pair.ours, nullptr);
    std::size_t reported = 0;
    socket->watch({ {}, [&reported](std::size_t n) { reported += n; }, {} });
    const std::size_t now = socket->write({ bytes(header), bytes(first) });
    ASSERT_LT(now, header.size() + first.size());
    EXPECT_EQ(socket->queued(), header.size() + first.size() - now);
    EXPECT_EQ(socket->write({ bytes(second), {} }), 0U); // waits behind the first, never ahead
    // A frame built in a buffer given up waits in that buffer (only its first `size` bytes go),
    // and a small one behind it still comes after it.
    const std::string built = "a frame sealed into its own buffer";
    Bytes buffer(built.begin(), built.end());
    buffer.resize(LinkSocket::minSpareBytes, 'x');
    const std::uint8_t* const builtAt = buffer.data();
    EXPECT_EQ(socket->write(std::move(buffer), built.size()), 0U);
    const std::string last = "last";
    EXPECT_EQ(socket->write({ bytes(last), {} }), 0U);

    // The peer reads slowly, in turns with the socket's own: everything arrives, in order, and
    // every byte written from the queue is reported; then the close comes after it.
    const std::string expected = header + first + second + built + last;
    std::string received;
    ::fcntl(pair.peer, F_SETFL, O_NONBLOCK);
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    std::vector<Bytes> spares;
    while (!ended && std::chrono::steady_clock::now() < until) {
        if (received.size() == expected.size() && socket && socket->queued() == 0) {
            // Written out, the given-up buffer is one the next frames are built in.
            for (Bytes b = socket->spareBuffer(0); b.capacity() > 0; b = socket->spareBuffer(0))
                spares.push_back(std::move(b));
            socket->closeWhenWritten(10'000);
        }
        char buffer[65536];
        const ssize_t n = ::read(pair.peer, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0)
            ended = true;
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_TRUE(ended);
    EXPECT_TRUE(received == expected);
    EXPECT_EQ(reported, expected.size() - now);
    EXPECT_TRUE(std::any_of(spares.begin(), spares.end(), [&](const Bytes& b) {
        return b.data() == builtAt;
    })) << "the frame left from its own buffer, not a copy";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(socket.isNull());
}

} // namespace
} // namespace glyphory::test
