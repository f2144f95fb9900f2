#pragma once
// What this machine has learned about export speeds: the render speed of each device at 1080
// lines, how long its preparing stage takes, and how fast the link moves bytes. Kept in the
// settings under "export.calibration." + suffix so the next estimate starts nearer the truth.
//
// Threads: `value` reads on the caller's thread. `record` returns at once; the store step runs
// on the object's own serial worker ("studio.export.calibration"), which alone touches
// `m_lastWrite`, so each suffix is written at most once per 10 s of the injected clock.

#include "core/support/Clock.h"
#include "core/support/Defaults.h"

#include <QThreadPool>

#include <map>
#include <string>

namespace glyphory {

class ExportCalibration {
public:
    // Both must outlive the calibration; the clock is read on the caller's thread.
    struct Environment {
        Defaults& defaults;
        const Clock& clock;
    };
    explicit ExportCalibration(Environment environment);
    // Waits for queued store steps, so nothing learned is lost at shutdown.
    ~ExportCalibration();
    ExportCalibration(const ExportCalibration&) = delete;
    ExportCalibration& operator=(const ExportCalibration&) = delete;

    // The stored value of `suffix` when it is finite and above 0, else `fallback`.
    double value(const std::string& suffix, double fallback) const;
    // Queues the store step; a value that is not finite or not above 0 is ignored.
    void record(const std::string& suffix, double value);
    // Blocks until every queued store step has run (tests, shutdown).
    void waitForWrites();

    // Bytes per second over the link (5,000,000 until learned).
    double linkSpeed() const;
    // Records a Mac render speed measured at `height` lines as its speed at 1080 lines.
    void recordMacRenderSpeed(double framesPerSecond, int height);

private:
    void store(const std::string& suffix, double value, double now); // on the worker only

    Defaults& m_defaults;
    const Clock& m_clock;
    std::map<std::string, double> m_lastWrite; // worker only
    QThreadPool m_queue; // one thread: the serial worker
};

} // namespace glyphory
