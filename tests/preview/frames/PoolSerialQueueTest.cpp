// The render engine's queue: blocks run one at a time, in order, on threads of Qt's global pool
// (where QImage does not split its work across the pool); destroying the queue runs what is left;
// a blocking run hands back the result or the throw.

#include "preview/model/PoolSerialQueue.h"

#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace glyphory::preview {
namespace {

TEST(PoolSerialQueue, RunsBlocksInOrderOneAtATimeOnPoolThreads)
{
    std::vector<int> order; // written only by the blocks, read after the queue is gone
    std::atomic<int> running { 0 };
    std::atomic<bool> overlapped { false };
    std::atomic<bool> offPool { false };
    {
        PoolSerialQueue queue;
        for (int i = 0; i < 200; ++i) {
            queue.async([&, i] {
                if (running.fetch_add(1) != 0)
                    overlapped = true;
                if (!QThreadPool::globalInstance()->contains(QThread::currentThread()))
                    offPool = true;
                order.push_back(i);
                if (i % 50 == 0)
                    QThread::yieldCurrentThread(); // give a second drain a chance to overlap
                running.fetch_sub(1);
            });
        }
    } // the destructor runs every queued block before it returns
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[std::size_t(i)], i);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(offPool);
}

TEST(PoolSerialQueue, RunHandsBackTheResultOrTheThrow)
{
    const auto onPool = [] { return QThreadPool::globalInstance()->contains(QThread::currentThread()); };
    EXPECT_TRUE(PoolSerialQueue::run(onPool));
    EXPECT_THROW(
        PoolSerialQueue::run([]() -> int { throw std::runtime_error("unreadable"); }), std::runtime_error);
    // Called from a pool thread it runs in place instead of waiting for another pool thread.
    EXPECT_TRUE(PoolSerialQueue::run([&] {
        return PoolSerialQueue::run([] { return QThread::currentThread(); }) == QThread::currentThread();
    }));
}

} // namespace
} // namespace glyphory::preview
