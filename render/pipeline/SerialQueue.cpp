/*
 * Runs blocks on one worker thread, fed through a locked deque and a condition variable. async
 * appends a block and wakes the worker; the destructor raises the stop flag, wakes it and joins.
 */
#include "render/pipeline/SerialQueue.h"

#include <pthread.h>

namespace glyphory {

void nameThisThread(const std::string& name)
{
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

SerialQueue::SerialQueue(std::string name)
{
    m_thread = std::thread([this, name = std::move(name)] {
        nameThisThread(name);
        loop();
    });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SerialQueue::async(std::function<void()> block)
{
    {
        std::lock_guard lock(m_lock);
        m_blocks.push_back(std::move(block));
    }
    m_changed.notify_one();
}

void SerialQueue::loop()
{
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [this] { return m_stopping || !m_blocks.empty(); });
            // The empty deque, not the flag, decides the exit, so blocks queued before the stop
            // still run.
            if (m_blocks.empty())
                return; // stopping, and nothing left to run
            block = std::move(m_blocks.front());
            m_blocks.pop_front();
        }
        // Called without the lock, so a block may itself call async.
        block();
    }
}

} // namespace glyphory
