#pragma once
// The queue worker: one job at a time in queue order, the one media resend a job may ask for,
// the one failure path every error of a job goes through, and the reset after every job.
//
// A part of MacExportService, made with it and living as long as it: it works on the
// service's state and speaks through the service's status, log and link, on the main thread.

#include "core/support/Uuid.h"
#include "core/wire/MacExportPayloads.h"

#include <QCoroTask>

#include <filesystem>
#include <string>

namespace glyphory {

class MacExportService;

class ExportQueueWorker {
public:
    using path = std::filesystem::path;
    explicit ExportQueueWorker(MacExportService& service)
        : m_service(service)
    { }

    // Runs the queue until it is empty, then clears the service's workerRunning.
    QCoro::Task<void> runQueue();

private:
    QCoro::Task<path> runJob(MacExportRequestPayload request);
    QCoro::Task<path> mediaResend(
        const MacExportRequestPayload& request, path bundle, std::string failedPath, std::string reason);
    void failJob(const Uuid& lessonID, const std::string& description);
    void endOfJobReset(const Uuid& lessonID);

    MacExportService& m_service;
};

} // namespace glyphory
