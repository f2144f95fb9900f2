/*
 * Carries signals from the handler to the event loop over a socket pair: onSignal() writes one
 * byte, the notifier wakes, and readPipe() emits received() for each byte. The handler can reach
 * the instance only through the global writeEnd, which also serves as the claim to being the
 * single instance.
 */
#include "studio/app/QuitSignals.h"

#include "core/support/Error.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glyphory {

namespace {

// The write end the handler uses; -1 while no instance exists.
std::atomic<int> writeEnd { -1 };

// Can interrupt the program anywhere, so it must keep to async-signal-safe work: no allocation,
// locks or Qt calls.
void onSignal(int number)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int saved = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(number);
        // A full pipe already holds a wake-up; losing this byte loses nothing.
        [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent)
{
    // Non-blocking on both ends: the handler must not stall on a full buffer, and readPipe()
    // relies on a failing read to know it is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0)
        throw Error("Cannot set up the quit signals.");
    int expected = -1;
    // Succeeds only while writeEnd is -1. On failure the sockets are closed by hand, since the
    // destructor does not run for a constructor that throws.
    if (!writeEnd.compare_exchange_strong(expected, m_fds[1])) {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
        throw Error("Cannot set up the quit signals twice.");
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fds[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::readPipe);

    struct sigaction action { };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &m_previousTerm);
    ::sigaction(SIGINT, &action, &m_previousInt);
}

QuitSignals::~QuitSignals()
{
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    // Cleared after the old handlers are back and before the sockets close, so that onSignal()
    // does not write to a closed or reused descriptor.
    writeEnd.store(-1);
    m_notifier.reset();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
}

void QuitSignals::readPipe()
{
    unsigned char bytes[64];
    for (;;) {
        // With 70 bytes waiting this reads 64, then 6, and the next read fails and ends the loop.
        const ssize_t n = ::read(m_fds[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            Q_EMIT received(bytes[i]);
    }
}

} // namespace glyphory
