#pragma once
// The queue worker: one job at a time in queue order, the one media resend a job may ask for,
// the one failure path every error of a job goes through, and the reset after every job.
//
// A part of MacExportService, made with it and living as long as it: it works on the
// service's MacExportState and speaks through its MacExportVoice and link, on the main thread.

#include "core/support/Uuid.h"
#include "core/wire/MacExportPayloads.h"

#include <QCoroTask>

#include <filesystem>
#include <string>

namespace glyphory {

class ExportProgressReporter;
class ExportRun;
class LessonLookup;
class MacExportVoice;
struct MacExportState;

class ExportQueueWorker {
public:
    using path = std::filesystem::path;
    ExportQueueWorker(MacExportState& state, MacExportVoice& voice, LessonLookup& lookup, ExportRun& run,
        ExportProgressReporter& progress)
        : m_state(state)
        , m_voice(voice)
        , m_lookup(lookup)
        , m_run(run)
        , m_progress(progress)
    { }

    // Runs the queue until it is empty, then clears the state's workerRunning.
    QCoro::Task<void> runQueue();

private:
    QCoro::Task<path> runJob(MacExportRequestPayload request);
    QCoro::Task<path> mediaResend(
        const MacExportRequestPayload& request, path bundle, std::string failedPath, std::string reason);
    void failJob(const Uuid& lessonID, const std::string& description);
    void endOfJobReset(const Uuid& lessonID);
    // The running request's pause checkpoint (its job's); throws ExportFailure "Cancelled." once
    // the request is cancelled.
    QCoro::Task<void> waitWhilePaused(Uuid lessonID);

    MacExportState& m_state;
    MacExportVoice& m_voice;
    LessonLookup& m_lookup;
    ExportRun& m_run;
    ExportProgressReporter& m_progress;
};

} // namespace glyphory
