#pragma once
// Runs submitted blocks one after another, in the order submitted, on threads of Qt's global
// pool. Images converted or smoothly scaled on such a thread are done in place by QImage; on any
// other thread QImage splits a large one across the global pool, whose hand-offs happen inside
// Qt where ThreadSanitizer cannot see them, and which competes with the renderers' own bands.
//
// A block is handed to the pool through a release on a process-wide counter that the pool's
// thread acquires before it touches anything of ours, so what the submitting thread wrote
// happens-before the block in the C++ model (and for ThreadSanitizer), not only through Qt's lock.
//
// Threads: async from any thread. Destroying the queue runs the blocks still queued and waits for
// them; a block must therefore end on its own, and must not destroy its own queue.

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace glyphory::preview {

class PoolSerialQueue final {
public:
    PoolSerialQueue();
    ~PoolSerialQueue();
    PoolSerialQueue(const PoolSerialQueue&) = delete;
    PoolSerialQueue& operator=(const PoolSerialQueue&) = delete;

    // Queues a block and returns at once.
    void async(std::function<void()> block);

    // Runs `work` on a thread of the global pool and returns its result, blocking the caller;
    // inline when the caller is already one. For work whose images should be converted where
    // QImage does not fan out (a scene built on the main thread, say). What `work` throws is
    // thrown here.
    template<class Work> static auto run(Work work) -> decltype(work())
    {
        using Result = decltype(work());
        if (onPoolThread())
            return work();
        std::optional<Result> result;
        std::exception_ptr failure;
        {
            PoolSerialQueue queue;
            queue.async([&] {
                try {
                    result.emplace(work());
                } catch (...) {
                    failure = std::current_exception();
                }
            });
        } // the destructor waits for the block
        if (failure)
            std::rethrow_exception(failure);
        return std::move(*result);
    }

private:
    static bool onPoolThread();
    class Drain;
    struct State {
        std::mutex lock; // guards the fields below
        std::condition_variable idle;
        std::deque<std::function<void()>> blocks;
        bool draining = false; // a Drain is queued or running
    };
    void drain();

    std::unique_ptr<State> m_state;
};

} // namespace glyphory::preview
