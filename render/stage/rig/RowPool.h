#pragma once
// Splits a pixel kernel's rows over a few threads. The caller's thread works too and `run`
// returns when every band is done, so a kernel is an ordinary blocking call. One pool may be
// used from several threads at once (each call waits only for its own bands).

#include <condition_variable>
#include <deque>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace glyphory {

class RowPool {
public:
    // `threads` counts the caller: 1 runs everything on the calling thread.
    explicit RowPool(int threads);
    ~RowPool();
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;

    int threads() const { return m_threads; }

    // Calls fn(begin, end) for consecutive bands covering [0, rows); bands run in parallel.
    void run(int rows, const std::function<void(int begin, int end)>& fn);

    // One pool per process, as many threads as cores.
    static RowPool& shared();

private:
    struct Band {
        const std::function<void(int, int)>* fn;
        int begin;
        int end;
        std::latch* done;
    };
    void work();

    int m_threads;
    // Bands go through a queue under a standard mutex, so the hand-off both ways (the caller's
    // writes to a band, the band's rows back to the caller through its latch) is one that
    // ThreadSanitizer sees; a pool inside Qt hands over under a lock it cannot see into.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Band> m_bands;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

} // namespace glyphory
