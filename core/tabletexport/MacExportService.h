#pragma once
// The desktop's half of the tablet's "render this lesson and send me the video": it checks each
// macExportRequest, queues it with a row in the activity list, runs one job at a time (find or
// await the lesson, check its media, write the requested look, render in pieces or reuse the
// render cache, save a titled copy in the exports folder, stream the video back), reports
// progress and failures to the tablet, and pauses, resumes and cancels requests from either
// side. It also keeps the six-digit pairing code and the check of keyless hellos.
//
// Threads: a main-thread object; every member runs there. Long steps (file work, the render,
// the scene measurement) run on worker threads and touch no member; the render itself is the
// request's SegmentedRenderJob, whose pump reports its progress here four times a second. The
// delivery's pause and validity flags sit behind `TransferState`'s lock.
//
// The service lives as long as the session that feeds it; destroy it only while no job runs.
// Files: ExportServiceFront.cpp (this front and the pairing code), ExportControls.cpp; its parts,
// one job each: ExportQueueWorker, LessonLookup, ExportProgressReporter, VideoDelivery, ExportRun.
// The parts share MacExportState (which says who writes what) and speak through MacExportVoice.

#include "core/exportjob/LessonRendering.h"
#include "core/exportjob/SegmentedRenderJob.h"
#include "core/support/Clock.h"
#include "core/support/Error.h"
#include "core/tabletexport/ExportFileSteps.h"
#include "core/tabletexport/ExportLink.h"
#include "core/tabletexport/ExportProgressReporter.h"
#include "core/tabletexport/ExportQueueWorker.h"
#include "core/tabletexport/ExportRun.h"
#include "core/tabletexport/LessonLookup.h"
#include "core/tabletexport/MacExportState.h"
#include "core/tabletexport/VideoDelivery.h"
#include "core/wire/MacExportPayloads.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace glyphory {

class Defaults;
class ExportActivityCenter;
class MacStorage;

// A failure of the service's own making; what() is the sentence shown and sent.
class ExportFailure : public Error {
public:
    using Error::Error;
};

// The failure of a request that asks a freshly rendered video to resume at `offset`.
std::string freshRenderResumeText(std::int64_t offset);

class MacExportService final : public QObject, private MacExportVoice {
    Q_OBJECT
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QVariant fraction READ fractionValue NOTIFY fractionChanged)
    Q_PROPERTY(QString pairingCode READ pairingCodeText NOTIFY pairingCodeChanged)

public:
    using path = std::filesystem::path;

    // What the service works in; all must outlive it.
    struct Environment {
        ExportActivityCenter& activity;
        MacStorage& storage;
        Defaults& defaults; // holds "pairingCode"
        // The pumps (0.25 s), throttle (0.5 s), paused delivery polls (50 ms) and lesson wait
        // (600 s) all run on it, on the main thread.
        const Clock& clock;
    };
    using Options = MacExportServiceOptions;
    // The delivery state shared with the video sender. Fields guarded by `lock`.
    using TransferState = MacExportTransferState;

    // Settles the pairing code and installs the keyless-hello check on the link. Starts nothing.
    MacExportService(ExportLink& link, Environment environment, Options options, QObject* parent = nullptr);
    ~MacExportService() override;

    // --- observable state
    const std::optional<std::string>& status() const { return m_status; }
    const std::optional<double>& fraction() const { return m_fraction; }
    const std::string& pairingCode() const { return m_pairingCode; }
    QString statusText() const { return QString::fromStdString(m_status.value_or(std::string())); }
    QVariant fractionValue() const { return m_fraction ? QVariant(*m_fraction) : QVariant(); }
    QString pairingCodeText() const { return QString::fromStdString(m_pairingCode); }

    // Asks the intake to have one media file of a library lesson sent again.
    std::function<void(const path& bundle, const std::string& relativePath)> requestMediaResend;

    // --- the front
    void regeneratePairingCode();
    void handle(const MacExportRequestPayload& request);
    void sendStatus(const Uuid& lessonID, const std::string& stage);
    void reportRefused(const Uuid& lessonID, const std::string& message);

    // --- pause, resume, cancel (from the tablet and from the activity row)
    void pause(const Uuid& lessonID);
    void resume(const Uuid& lessonID);
    void cancel(const Uuid& lessonID);

    // --- the lesson wait, fed by the intake
    QCoro::Task<void> lessonArrived(path url);
    void lessonTransferFailed(const Uuid& lessonID, const std::string& message);

    // --- progress of the running job
    void reportProgress(const Uuid& lessonID, const std::string& stage, std::optional<double> startedAt,
        std::optional<std::int64_t> frames, double fraction, std::optional<std::int64_t> bytes,
        std::optional<std::int64_t> total);

    // --- read by views and tests
    const std::vector<MacExportRequestPayload>& queue() const { return m_state.queue; }
    const std::optional<Uuid>& activeLessonID() const { return m_state.activeLessonID; }
    bool workerRunning() const { return m_state.workerRunning; }
    const std::string& currentStage() const { return m_state.currentStage; }
    const std::set<Uuid>& pausedLessons() const { return m_state.pausedLessons; }

    static std::string activityID(const Uuid& lessonID);
    // Six ASCII digits.
    static bool isValidPairingCode(std::string_view code);
    // A uniformly drawn code from the system's secure random source.
    static std::string drawPairingCode();
    // The first 200 characters (not bytes) of a failure's sentence.
    static std::string reasonText(const std::string& description);

Q_SIGNALS:
    void statusChanged();
    void fractionChanged();
    void pairingCodeChanged();
    // Every line the service writes to its log, also for hosts that print them.
    void logLine(const QString& line);
    // A job ended (done, failed or cancelled) and the per-job state was reset.
    void jobEnded(const QString& lessonID);

private:
    // ExportServiceFront.cpp; the voice's part is what the parts call.
    void setStatus(std::optional<std::string> status) override;
    void setFraction(std::optional<double> fraction) override;
    void log(const std::string& line, bool error = false) override;
    void announceJobEnded(const Uuid& lessonID) override;
    void askMediaResend(const path& bundle, const std::string& relativePath) override;
    void setPairingCode(std::string code);
    void installPeerCheck();
    // Removes the render work folders (".mac-render-…" in each lesson's exports folder) that a
    // killed run left behind; only while no process works on the library (the move lock is
    // free), since a live render of another process keeps its work there.
    void sweepWorkFolders();
    void sendProgressMessage(const MacExportProgressPayload& payload);
    void sendFailedMessage(const Uuid& lessonID, const std::string& message);
    double shownFraction(const Uuid& lessonID) const;

    Defaults& m_defaults;
    MacExportState m_state;

    std::optional<std::string> m_status;
    std::optional<double> m_fraction;
    std::string m_pairingCode;

    // The parts that do one job each over the shared state, each made after those it calls.
    ExportProgressReporter m_progress { m_state, *this };
    LessonLookup m_lookup { m_state, *this };
    VideoDelivery m_delivery { m_state, *this, m_progress };
    ExportRun m_run { m_state, *this, m_delivery, m_progress };
    ExportQueueWorker m_queueWorker { m_state, *this, m_lookup, m_run, m_progress };
};

} // namespace glyphory
