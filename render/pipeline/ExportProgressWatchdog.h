#pragma once
// Fails a render that has stopped making progress: when no video frame has been appended for
// 60 seconds it aborts the frame pipeline and the render's outputs with one error, instead of
// letting the render hang.
//
// It checks once per tick on the injected clock's repeating timer, made on a thread of its own
// (so they run even while the render's threads are busy or blocked); a hand-moved clock runs
// the checks where it is moved, so a test can let 60 seconds pass in an instant and know the
// answer at once. The pipeline stamps progress after every written frame, installs its abort
// handler while it runs, and stops the watchdog after the last frame. The abort actions run
// without any of its locks held, at most once, and never after stop() has returned.
//
// The system clock's timers need a Qt event loop: the process must have a QCoreApplication.

#include "core/support/Clock.h"

#include <QAbstractEventDispatcher>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace glyphory {

class ExportProgressWatchdog {
public:
    using Abort = std::function<void(std::exception_ptr)>;

    static constexpr double kStallSeconds = 60;
    // "export stalled: no appended video frame for 60 seconds"
    static const char* const kStallMessage;

    // Starts checking at once; `abort` cancels the render's writer and narration reader.
    // `tickSeconds` is the clock's time between two checks; `clock` must outlive the watchdog.
    explicit ExportProgressWatchdog(
        Abort abort, const Clock& clock = Clock::system(), double tickSeconds = 1.0);
    // Stops checking and ends its thread.
    ~ExportProgressWatchdog();
    ExportProgressWatchdog(const ExportProgressWatchdog&) = delete;
    ExportProgressWatchdog& operator=(const ExportProgressWatchdog&) = delete;

    // A frame was appended now.
    void stamp();
    // The pipeline's own abort, replacing an older one; empty clears it. Returns after an
    // abort under way has finished, so the old handler is not called afterwards.
    void setPipelineAbort(Abort abort);
    // Never fires afterwards (waits for an abort already under way). Harmless twice.
    void stop();
    bool hasFired() const;

private:
    // On the clock's timer, every tick: fires when the clock has moved kStallSeconds or more
    // past the last stamp.
    void check();
    // Returns once no abort action is running (at once from within the abort actions).
    void waitForFiring();

    const Abort m_abort;
    const Clock& m_clock;
    const double m_tickSeconds;

    std::mutex m_firing; // held while the abort actions run, so stop() can wait for them
    std::atomic<std::thread::id> m_checkingThread; // the thread running a check, if any
    mutable std::mutex m_lock; // guards the fields below
    double m_lastProgress = 0;
    bool m_stopped = false;
    bool m_fired = false;
    Abort m_pipelineAbort;

    // The timer's thread: the repeating check is made before its event loop starts and dropped
    // after the loop ends, both on that thread (it runs there, or where a hand-moved clock runs
    // it). A plain thread, joined, so everything Qt did on it, its teardown included, is over
    // before the watchdog goes; no other thread posts to it.
    std::atomic<bool> m_quit = false;
    std::atomic<QAbstractEventDispatcher*> m_dispatcher = nullptr; // the thread's, set before it waits
    std::thread m_thread;
};

} // namespace glyphory
