#include "preview/model/PoolSerialQueue.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <cstdint>

namespace glyphory::preview {

namespace {

// Static storage, zero before any thread runs: the pool's thread can always reach it. Every
// hand-off adds to it with release and every drain reads it with acquire before anything else.
std::atomic<std::uint64_t> g_handoffs { 0 };

} // namespace

// One pass over the queue on a pool thread; made by the submitting thread, deleted by the pool.
class PoolSerialQueue::Drain final : public QRunnable {
public:
    explicit Drain(PoolSerialQueue* queue)
        : m_queue(queue)
    {
        setAutoDelete(true);
    }
    void run() override
    {
        (void)g_handoffs.load(std::memory_order_acquire);
        m_queue->drain();
    }

private:
    PoolSerialQueue* m_queue;
};

bool PoolSerialQueue::onPoolThread()
{
    return QThreadPool::globalInstance()->contains(QThread::currentThread());
}

PoolSerialQueue::PoolSerialQueue()
    : m_state(std::make_unique<State>())
{ }

PoolSerialQueue::~PoolSerialQueue()
{
    std::unique_lock lock(m_state->lock);
    m_state->idle.wait(lock, [this] { return !m_state->draining; });
}

void PoolSerialQueue::async(std::function<void()> block)
{
    bool start = false;
    {
        std::lock_guard lock(m_state->lock);
        m_state->blocks.push_back(std::move(block));
        start = !std::exchange(m_state->draining, true);
    }
    if (!start)
        return;
    auto* drain = new Drain(this);
    g_handoffs.fetch_add(1, std::memory_order_release);
    QThreadPool::globalInstance()->start(drain);
}

void PoolSerialQueue::drain()
{
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(m_state->lock);
            if (m_state->blocks.empty()) {
                m_state->draining = false;
                m_state->idle.notify_all();
                return;
            }
            block = std::move(m_state->blocks.front());
            m_state->blocks.pop_front();
        }
        block();
    }
}

} // namespace glyphory::preview
