#pragma once
// An unbounded, thread-safe queue of values with one reader: the transports' `incoming` and
// `stateUpdates` streams. Any thread may push; the reader takes values in push order.
//
// The reader either polls (`tryNext`), waits with an upper bound (`next`), or installs a
// notifier that is called, outside the lock and on the pushing thread, after a push that
// finds the stream empty (a Qt reader hops to its own thread from there). A notified reader
// takes values until the stream is empty: the values pushed meanwhile raise no notification
// of their own, so a burst of messages costs the reader one wake-up. Installing a notifier
// does not report values already waiting; the reader drains them itself. Closing wakes a
// waiting reader; values pushed before the close can still be taken, later pushes are dropped.
//
// Every push, in any stream, takes the next number of one count shared by all streams. A reader
// of two streams that one thread fills (a transport's messages and its states) compares them
// (`stampOfNext`, `tryNextBefore`) to take the values in the order they were pushed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace glyphory {

namespace detail {
inline std::atomic<std::uint64_t> linkStreamPushes { 0 };
}

template<typename T> class LinkStream {
public:
    void push(T value)
    {
        std::function<void()> notify;
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
            if (m_values.empty())
                notify = m_notify;
            m_values.push_back({ detail::linkStreamPushes.fetch_add(1) + 1, std::move(value) });
        }
        m_ready.notify_one();
        if (notify)
            notify();
    }

    void close()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    std::optional<T> tryNext()
    {
        std::lock_guard lock(m_mutex);
        return popLocked();
    }

    // The push number of the value tryNext would take; none when the stream is empty.
    std::optional<std::uint64_t> stampOfNext()
    {
        std::lock_guard lock(m_mutex);
        if (m_values.empty())
            return std::nullopt;
        return m_values.front().stamp;
    }

    // The next value when it was pushed before push number `stamp`.
    std::optional<T> tryNextBefore(std::uint64_t stamp)
    {
        std::lock_guard lock(m_mutex);
        if (m_values.empty() || m_values.front().stamp >= stamp)
            return std::nullopt;
        return popLocked();
    }

    // Waits at most `timeout` for a value; none when the wait ran out or the stream closed
    // empty. The lock is released while waiting.
    std::optional<T> next(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, timeout, [this] { return !m_values.empty() || m_closed; });
        return popLocked();
    }

    void setNotifier(std::function<void()> notify)
    {
        std::lock_guard lock(m_mutex);
        m_notify = std::move(notify);
    }

private:
    std::optional<T> popLocked()
    {
        if (m_values.empty())
            return std::nullopt;
        T value = std::move(m_values.front().value);
        m_values.pop_front();
        return value;
    }

    struct Stamped {
        std::uint64_t stamp;
        T value;
    };

    std::mutex m_mutex;
    std::condition_variable m_ready;
    // Guarded by m_mutex:
    std::deque<Stamped> m_values;
    std::function<void()> m_notify;
    bool m_closed = false;
};

} // namespace glyphory
