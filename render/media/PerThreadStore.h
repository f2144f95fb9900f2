#pragma once
// One value per thread that asks for it, owned by a store: a thread's value is made on its first
// request, used by that thread alone, and goes when the thread ends or when the store goes,
// whichever comes first, so pool threads never keep decoders of a source that is gone.
//
// Threads: current() from any thread; the map is guarded by the store's lock, held only to find,
// add or drop an entry, never while the value is used. The store must outlive every call.

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace glyphory::media {

// What a thread's exit tells a store.
class ThreadExitListener {
public:
    virtual ~ThreadExitListener() = default;
    virtual void threadEnded(std::thread::id thread) = 0;
};

// Tells `listener` when the calling thread ends (unless the listener is gone by then).
void notifyAtThreadExit(const std::weak_ptr<ThreadExitListener>& listener);

template<class T>
class PerThreadStore final : public ThreadExitListener,
                             public std::enable_shared_from_this<PerThreadStore<T>> {
public:
    static std::shared_ptr<PerThreadStore> make()
    {
        return std::shared_ptr<PerThreadStore>(new PerThreadStore());
    }

    // The calling thread's value, default-made on first use.
    T& current()
    {
        const auto id = std::this_thread::get_id();
        {
            std::lock_guard lock(m_lock);
            if (const auto it = m_values.find(id); it != m_values.end())
                return *it->second;
        }
        auto value = std::make_unique<T>();
        T& ref = *value;
        {
            std::lock_guard lock(m_lock);
            m_values.emplace(id, std::move(value));
        }
        notifyAtThreadExit(this->weak_from_this());
        return ref;
    }

    void threadEnded(std::thread::id thread) override
    {
        std::unique_ptr<T> gone;
        {
            std::lock_guard lock(m_lock);
            if (const auto it = m_values.find(thread); it != m_values.end()) {
                gone = std::move(it->second);
                m_values.erase(it);
            }
        }
        // The value is destroyed outside the lock.
    }

    std::size_t count() const
    {
        std::lock_guard lock(m_lock);
        return m_values.size();
    }

private:
    PerThreadStore() = default;
    mutable std::mutex m_lock;
    std::unordered_map<std::thread::id, std::unique_ptr<T>> m_values; // guarded by m_lock
};

} // namespace glyphory::media
