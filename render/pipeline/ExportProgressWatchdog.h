#pragma once
// Fails a render that has stopped making progress: when no video frame has been appended for
// 60 seconds it aborts the frame pipeline and the render's outputs with one error, instead of
// letting the render hang.
//
// Its own thread checks once per tick; every time it compares comes from the injected clock,
// so a test can let 60 seconds pass in an instant. The pipeline stamps progress after every
// written frame, installs its abort handler while it runs, and stops the watchdog after the
// last frame. The abort actions run on the watchdog's thread without any of its locks held,
// at most once, and never after stop() has returned.

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace glyphory {

// Monotonic seconds.
using PipelineClock = std::function<double()>;
double steadySeconds();

class ExportProgressWatchdog {
public:
    using Abort = std::function<void(std::exception_ptr)>;

    static constexpr double kStallSeconds = 60;
    // "export stalled: no appended video frame for 60 seconds"
    static const char* const kStallMessage;

    // Starts checking at once; `abort` cancels the render's writer and narration reader.
    // `tickSeconds` is the real time between two checks.
    explicit ExportProgressWatchdog(
        Abort abort, PipelineClock clock = steadySeconds, double tickSeconds = 1.0);
    // Stops and joins the checking thread.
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

    // One check: fires when the clock has moved kStallSeconds or more past the last stamp.
    void tick();

private:
    void loop(double tickSeconds);
    // Returns once no abort action is running (at once on the checking thread itself).
    void waitForFiring();

    const Abort m_abort;
    const PipelineClock m_clock;

    std::mutex m_firing; // held while the abort actions run, so stop() can wait for them
    mutable std::mutex m_lock; // guards the fields below
    std::condition_variable m_changed;
    double m_lastProgress = 0;
    bool m_stopped = false;
    bool m_fired = false;
    bool m_ending = false; // the checking thread should end
    Abort m_pipelineAbort;

    std::thread m_thread;
};

} // namespace glyphory
