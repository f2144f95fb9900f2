#pragma once
// What the tablet export service and its parts share: the service owns one MacExportState and
// hands each part a reference, with a MacExportVoice to speak through. Nothing here is
// behaviour; each field says who writes it.
//
// Threads: every field is read and written on the main thread only, except `transfer`, whose
// fields sit behind its own lock (the video sender's callbacks write them). The long steps that
// run on worker threads (file work, the render, the scene measurement) copy what they need and
// touch no field.
//
// Writers, by part: the service front (ExportServiceFront.cpp, ExportControls.cpp), the queue
// worker (ExportQueueWorker), the lesson lookup (LessonLookup), the progress reporter
// (ExportProgressReporter), the delivery (VideoDelivery) and the job body (ExportRun).

#include "core/exportjob/LessonRendering.h"
#include "core/exportjob/SegmentedRenderJob.h"
#include "core/support/Uuid.h"
#include "core/tabletexport/ExportFileSteps.h"
#include "core/wire/MacExportPayloads.h"

#include <QPromise>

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

class Clock;
class ExportActivityCenter;
class ExportLink;
class MacStorage;

// What a host plugs into the service (MacExportService::Options).
struct MacExportServiceOptions {
    std::shared_ptr<LessonRendering> renderer;
    ExportFileSteps files;
    std::function<void()> requestScan; // asks the lesson library to look again
};

// The delivery state shared with the video sender (MacExportService::TransferState). Fields
// guarded by `lock`.
struct MacExportTransferState {
    std::mutex lock;
    bool paused = false; // hold before the next chunk
    bool valid = true; // the delivery may go on
    std::int64_t bytes = 0; // sent so far, counted from the file's start
    std::int64_t total = 0; // the file's size; 0 until the sender opened it
};

struct MacExportState {
    using path = std::filesystem::path;

    // The one lesson wait that is open, if any.
    struct Wait {
        Uuid id;
        std::shared_ptr<QPromise<std::variant<path, std::string>>> promise;
    };

    MacExportState(ExportLink& link, ExportActivityCenter& activity, MacStorage& storage, const Clock& clock,
        MacExportServiceOptions options)
        : link(link)
        , activity(activity)
        , storage(storage)
        , clock(clock)
        , options(std::move(options))
    { }

    // --- set by the service's constructor, never changed; all outlive the service.
    ExportLink& link;
    ExportActivityCenter& activity;
    MacStorage& storage;
    // The pumps, throttle, paused delivery polls and lesson wait all sleep on it.
    const Clock& clock;
    const MacExportServiceOptions options;
    // False once the service is destroyed (its destructor writes it); coroutines that outlive a
    // wait hold a weak_ptr and stop when it is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    // --- the queue and the running job
    // Requests not yet started. Front: appends and replaces; controls: removes a cancelled one;
    // queue worker: takes the first.
    std::vector<MacExportRequestPayload> queue;
    // The request being worked on. Queue worker: sets at a job's start, clears at its end.
    std::optional<Uuid> activeLessonID;
    // Whether the queue worker runs. Front: sets when it starts it; queue worker: clears when
    // the queue is empty.
    bool workerRunning = false;
    // The running job's stage as the tablet last heard it ("waiting", "rendering", "sending").
    // Queue worker: "waiting" at a job's start; progress reporter: each accepted report.
    std::string currentStage = "waiting";
    // The running request's render, pause gate and cancel. Queue worker: makes it at a job's
    // start and drops it at its end; the controls and the job body only use it.
    std::shared_ptr<SegmentedRenderJob> job;
    // Lessons whose cancel was asked while they ran. Controls: add; queue worker: removes at the
    // job's end.
    std::set<Uuid> cancelRequested;
    // Lessons paused, queued or running. Controls: add and remove; queue worker: removes at the
    // job's end.
    std::set<Uuid> pausedLessons;

    // --- the lesson wait (lesson lookup)
    std::optional<Wait> wait;
    std::uint64_t waitNumber = 0; // the wait the pending time-out belongs to

    // --- progress (progress reporter, unless said otherwise)
    // When each lesson's last progress message went. Also the front (queued and status
    // messages); queue worker and controls forget a lesson's; the job body reads it.
    std::map<Uuid, double> progressSentAt;
    // The lesson whose render reports "rendering" progress. Job body: set while it renders.
    std::optional<Uuid> renderingLessonID;
    // The last tenth of the render written to the log. Job body: resets it at a render's start.
    int loggedRenderDecile = 0;
    // When, and at what fraction, the render's first frame showed. Job body: forgets both at a
    // render's start.
    std::map<Uuid, double> firstFrameAt;
    std::map<Uuid, double> firstFrameFraction;

    // --- the delivery
    // The request the video goes out for: the tablet may ask the same video again mid-stream.
    // Queue worker: sets at a job's start, clears at its end; front: replaces on a repeat ask.
    std::optional<MacExportRequestPayload> deliveryRequest;
    // Front: bumps it on each repeat ask, which makes the delivery hand over afresh.
    int deliveryGeneration = 0;
    // The running delivery's stop. Delivery: sets and clears; controls and job body: request it.
    std::optional<std::stop_source> deliveryStop;
    std::shared_ptr<MacExportTransferState> transfer = std::make_shared<MacExportTransferState>();
};

// How the parts speak: the service's status line, fraction and log, and what it tells its host.
// Main thread only.
class MacExportVoice {
public:
    using path = std::filesystem::path;

    virtual void setStatus(std::optional<std::string> status) = 0;
    virtual void setFraction(std::optional<double> fraction) = 0;
    virtual void log(const std::string& line, bool error = false) = 0;
    // A job ended (done, failed or cancelled) and its state was reset.
    virtual void announceJobEnded(const Uuid& lessonID) = 0;
    // Asks the intake to have one media file of a library lesson sent again.
    virtual void askMediaResend(const path& bundle, const std::string& relativePath) = 0;

protected:
    ~MacExportVoice() = default;
};

} // namespace glyphory
