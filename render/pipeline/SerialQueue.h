#pragma once
// One worker thread that runs submitted blocks one after another, in the order submitted
// (the selfie feed's decoding, for one). The thread is named so it can be told apart in a
// debugger or /proc.
//
// Destroying the queue runs the blocks still queued, then joins the thread; a block must
// therefore end on its own (the owners make theirs return at once after a cancel).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace glyphory {

class SerialQueue {
public:
    // `name`: at most 15 characters are shown by the system.
    explicit SerialQueue(std::string name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    // Queues a block and returns at once. Any thread.
    void async(std::function<void()> block);

private:
    void loop();

    std::mutex m_lock; // guards m_blocks and m_stopping
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_blocks;
    bool m_stopping = false;
    std::thread m_thread;
};

// Names the calling thread (the system keeps the first 15 characters).
void nameThisThread(const std::string& name);

} // namespace glyphory
