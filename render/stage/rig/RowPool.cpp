/*
 * Worker threads sleep on one condition variable and take bands from a shared queue, while the
 * thread calling run does the first band itself. A latch on the caller's stack ties the two
 * together: each worker counts it down after its band, and run returns once it reaches zero.
 */
#include "render/stage/rig/RowPool.h"

#include <QThread>

#include <algorithm>
#include <cstdint>

namespace glyphory {

RowPool::RowPool(int threads)
    : m_threads(std::max(1, threads))
{
    m_workers.reserve(size_t(m_threads - 1));
    for (int i = 1; i < m_threads; ++i)
        m_workers.emplace_back([this] { work(); });
}

RowPool::~RowPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

void RowPool::work()
{
    for (;;) {
        Band band;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_bands.empty(); });
            if (m_bands.empty())
                return; // stopping, and every call's bands are done
            band = m_bands.front();
            m_bands.pop_front();
        }
        (*band.fn)(band.begin, band.end);
        // Comes last: at zero the caller may return, and the latch goes with its stack frame.
        band.done->count_down();
    }
}

void RowPool::run(int rows, const std::function<void(int, int)>& fn)
{
    if (rows <= 0)
        return;
    // Small jobs are not worth a hand-off.
    const int bands = std::min(m_threads, std::max(1, rows / 16));
    if (bands <= 1 || m_workers.empty()) {
        fn(0, rows);
        return;
    }
    std::latch done(bands - 1);
    // Band edges: 100 rows in 3 bands give 0, 33, 66 and 100, so neighbours meet without gap or
    // overlap.
    const auto band = [&](int i) { return int(std::int64_t(rows) * i / bands); };
    {
        const std::lock_guard lock(m_mutex);
        for (int i = 1; i < bands; ++i)
            m_bands.push_back(Band { &fn, band(i), band(i + 1), &done });
    }
    m_wake.notify_all();
    fn(0, band(1));
    done.wait();
}

RowPool& RowPool::shared()
{
    static RowPool pool(std::max(1, QThread::idealThreadCount()));
    return pool;
}

} // namespace glyphory
