#include "render/ink/SerialPainting.h"

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

namespace glyphory::ink {

void paintSerially(const std::function<void()>& paint)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    if (pool->contains(QThread::currentThread())) {
        paint();
        return;
    }
    QSemaphore done;
    std::exception_ptr failure;
    pool->reserveThread();
    pool->startOnReservedThread([&] {
        try {
            paint();
        } catch (...) {
            failure = std::current_exception();
        }
        done.release();
    });
    done.acquire();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace glyphory::ink
