#pragma once
// Splits a pixel kernel's rows over a few threads. The caller's thread works too and `run`
// returns when every band is done, so a kernel is an ordinary blocking call. One pool may be
// used from several threads at once (each call waits only for its own bands).

#include <functional>
#include <memory>

class QThreadPool;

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
    int m_threads;
    std::unique_ptr<QThreadPool> m_workers;
};

} // namespace glyphory
