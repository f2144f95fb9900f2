#pragma once
// Waiting on the main thread's events in a benchmark. QCoreApplication::processEvents with a time
// limit drops WaitForMoreEvents and returns at once when nothing is queued, so a loop around it
// spins a core beside the work it times; this one sleeps until an event comes, a tick bounding
// each sleep for state that changes on other threads without posting one.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace glyphory::bench {

// Runs events until `done()` holds or `timeoutMs` has passed (negative: no limit); returns done().
template<class Done> bool waitForEvents(Done&& done, int timeoutMs = -1, int tickMs = 5)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.start(tickMs);
    while (!done()) {
        if (timeoutMs >= 0 && elapsed.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace glyphory::bench
