#include "render/ink/SerialPainting.h"

#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace glyphory::ink {

void paintSerially(const std::function<void()>& paint)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool->contains(QThread::currentThread())) {
        paint();
        return;
    }
    // The hand-over goes through a standard mutex both ways (the caller holds it until it waits;
    // the task takes it first and last), so everything either side wrote is seen by the other.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::unique_lock caller(lock);
    pool->reserveThread();
    pool->startOnReservedThread([&] {
        {
            const std::lock_guard start(lock);
        }
        try {
            paint();
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard end(lock);
        done = true;
        finished.notify_one();
    });
    finished.wait(caller, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace glyphory::ink
