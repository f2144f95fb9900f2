#include "render/stage/rig/RowPool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <latch>

namespace glyphory {

RowPool::RowPool(int threads)
    : m_threads(std::max(1, threads))
{
    if (m_threads > 1) {
        m_workers = std::make_unique<QThreadPool>();
        m_workers->setMaxThreadCount(m_threads - 1);
    }
}

RowPool::~RowPool()
{
    if (m_workers)
        m_workers->waitForDone();
}

void RowPool::run(int rows, const std::function<void(int, int)>& fn)
{
    if (rows <= 0)
        return;
    // Small jobs are not worth a hand-off.
    const int bands = std::min(m_threads, std::max(1, rows / 16));
    if (bands <= 1 || !m_workers) {
        fn(0, rows);
        return;
    }
    std::latch done(bands - 1);
    const auto band = [&](int i) { return int(std::int64_t(rows) * i / bands); };
    for (int i = 1; i < bands; ++i) {
        m_workers->start([&, i] {
            fn(band(i), band(i + 1));
            done.count_down();
        });
    }
    fn(0, band(1));
    done.wait();
}

RowPool& RowPool::shared()
{
    static RowPool pool(std::max(1, QThread::idealThreadCount()));
    return pool;
}

} // namespace glyphory
