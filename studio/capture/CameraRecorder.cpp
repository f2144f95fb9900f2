/*
 * Runs a camera and a movie output on one worker thread. Public calls become queued work for
 * Worker and run in the order they were made; frames and movie events, which may arise on other
 * threads, are posted to the same queue, so the recording state needs no lock. A recording ends
 * through finish(), whether the movie reports its end or the stop timer runs out, and that
 * releases everyone waiting for the stop. Errors travel the other way, through report().
 */
#include "studio/capture/CameraRecorder.h"

#include "core/support/Error.h"

#include <QMetaObject>
#include <QPromise>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <optional>
#include <vector>

namespace glyphory {

namespace {
// Pictures waiting for the worker: half a second at 30 fps rides out a busy moment of the
// machine; beyond it a slow encoder drops the newest rather than letting the queue grow.
constexpr int kMaxQueuedFrames = 15;
} // namespace

// The constructor fills this in before the thread starts; after that only queuedFrames is touched
// from outside the worker thread, which is why it is atomic.
struct CameraRecorder::Worker : QObject {
    CameraRecorder* owner = nullptr;
    std::unique_ptr<CameraFrameSource> source;
    std::unique_ptr<MovieOutput> output;
    const CaptureAuthorization* authorization = nullptr;
    std::chrono::milliseconds stopTimeout {};
    QTimer* stopTimer = nullptr;
    std::atomic<int> queuedFrames { 0 };

    // Worker thread only:
    bool wantsPreview = false;
    std::function<void(const CameraFrame&)> previewSink; // the Session tab's picture
    bool recordingInFlight = false;
    bool stopRequested = false;
    std::uint64_t generation = 0; // of the recording in flight; stale output events are dropped
    std::vector<std::shared_ptr<QPromise<void>>> stopWaiters;

    // Queued even when called on the worker thread itself, so an event raised inside
    // output->start() is handled only after startRecording() has returned.
    template<class F> void post(F work)
    {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    void startPreview(const std::string& deviceID)
    {
        if (authorization->status(CaptureKind::camera) != CaptureAuthorizationStatus::authorized)
            return;
        // Switching cameras now would pull the picture from under the movie, so the request is
        // dropped, not deferred.
        if (recordingInFlight)
            return;
        wantsPreview = true;
        try {
            if (source->deviceID() != deviceID)
                source->useDevice(deviceID);
            if (!source->isRunning())
                source->start();
        } catch (const Error& e) {
            // With the device cleared, startRecording() refuses, and the next preview request
            // selects the camera afresh.
            source->stop();
            source->clearDevice();
            owner->report(e.what());
        }
    }

    void stopPreview()
    {
        // A recording keeps the camera running; finish() stops it later because the preview is no
        // longer wanted.
        wantsPreview = false;
        if (!recordingInFlight && source->isRunning())
            source->stop();
    }

    // Does not start the camera itself: a preview must already have it running.
    void startRecording(const std::filesystem::path& file)
    {
        if (recordingInFlight)
            return;
        if (!source->deviceID() || !source->isRunning()) {
            owner->report("The selected camera is not available.");
            return;
        }
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link also counts as taken. Any
        // answer other than "not found" refuses, including a failed lookup.
        if (std::filesystem::symlink_status(file, ec).type() != std::filesystem::file_type::not_found) {
            owner->report("A file already exists at " + file.string() + ".");
            return;
        }
        recordingInFlight = true;
        stopRequested = false;
        // Each recording's events carry its own number: a late `finished` from recording 1 is
        // ignored once recording 2 has raised the generation to 2.
        const std::uint64_t g = ++generation;
        MovieOutput::Events events;
        events.started = [this, g] { post([this, g] { started(g); }); };
        events.finished = [this, g](const std::optional<std::string>& failure) {
            post([this, g, failure] { finished(g, failure); });
        };
        try {
            output->start(file, std::move(events));
        } catch (const std::exception& e) {
            // A throw would leave the worker's event loop; the recording simply did not start.
            recordingInFlight = false;
            owner->report(e.what());
        }
    }

    void stopRecording(const std::shared_ptr<QPromise<void>>& waiter)
    {
        if (!recordingInFlight) {
            waiter->finish();
            return;
        }
        stopWaiters.push_back(waiter);
        if (!stopRequested)
            stopTimer->start(stopTimeout); // the first stop's bound holds for every later waiter
        stopRequested = true;
        // If the movie has not begun yet, started() issues the stop once it has.
        if (output->isRecording())
            output->stop();
    }

    void started(std::uint64_t g)
    {
        if (g != generation || !recordingInFlight)
            return;
        // A stop that came before the movie had begun.
        if (stopRequested)
            output->stop();
    }

    void finished(std::uint64_t g, const std::optional<std::string>& failure)
    {
        if (g != generation || !recordingInFlight)
            return;
        finish(failure);
    }

    void stopTimedOut()
    {
        if (!recordingInFlight)
            return;
        // The recording is ended here without waiting for the output's own event; should that
        // still arrive, finished() ignores it.
        output->closeAsIs();
        finish("The movie did not finish in time and was closed as it was.");
    }

    // The common end of a recording. Waiters are released last, when the flags are reset and an
    // unneeded camera is stopped.
    void finish(const std::optional<std::string>& failure)
    {
        stopTimer->stop();
        recordingInFlight = false;
        stopRequested = false;
        if (failure)
            owner->report(*failure);
        if (!wantsPreview && source->isRunning())
            source->stop();
        for (auto& waiter : std::exchange(stopWaiters, {}))
            waiter->finish();
    }

    void frameArrived(const CameraFrame& frame)
    {
        if (recordingInFlight)
            output->takeFrame(frame);
        if (wantsPreview && previewSink)
            previewSink(frame);
    }

    // Runs on the worker thread as its last real work. The source stops first so that no more
    // pictures are asked for, an open movie is closed as it is, and waiters are released so that
    // no future stays pending. Source, output and timer are destroyed here because they belong to
    // this thread.
    void shutDown()
    {
        stopTimer->stop();
        source->stop();
        if (recordingInFlight)
            output->closeAsIs();
        recordingInFlight = false;
        for (auto& waiter : std::exchange(stopWaiters, {}))
            waiter->finish();
        output.reset();
        source.reset();
        delete stopTimer;
        stopTimer = nullptr;
    }
};

CameraRecorder::CameraRecorder(std::unique_ptr<CameraFrameSource> source, std::unique_ptr<MovieOutput> output,
    const CaptureAuthorization& authorization, std::chrono::milliseconds stopTimeout, QObject* parent)
    : QObject(parent)
    , m_thread(std::make_unique<QThread>())
    , m_worker(std::make_unique<Worker>())
{
    Worker* w = m_worker.get();
    w->owner = this;
    w->source = std::move(source);
    w->output = std::move(output);
    w->authorization = &authorization;
    w->stopTimeout = stopTimeout;
    w->source->setSink([w](const CameraFrame& frame) {
        // fetch_add returns the count before this frame: with 14 waiting the frame is accepted,
        // with 15 it is dropped and its increment undone.
        if (w->queuedFrames.fetch_add(1) >= kMaxQueuedFrames) {
            --w->queuedFrames;
            return;
        }
        w->post([w, frame] {
            // Counted down before the work, so the limit covers waiting frames and not the one
            // being handled.
            --w->queuedFrames;
            w->frameArrived(frame);
        });
    });
    m_thread->setObjectName(QStringLiteral("GlyphoryStudio.CameraRecorder"));
    w->moveToThread(m_thread.get());
    m_thread->start();
    // The timer must be created on the thread that will run it. Blocking ensures it exists before
    // any public call can queue work that uses it.
    QMetaObject::invokeMethod(
        w,
        [w] {
            w->stopTimer = new QTimer;
            w->stopTimer->setSingleShot(true);
            QObject::connect(w->stopTimer, &QTimer::timeout, w, [w] { w->stopTimedOut(); });
        },
        Qt::BlockingQueuedConnection);
}

// The blocking call waits behind work already queued, so earlier starts and stops still run first.
// It would deadlock if the recorder were destroyed on its own worker thread. The thread has ended
// before m_worker is freed.
CameraRecorder::~CameraRecorder()
{
    Worker* w = m_worker.get();
    QMetaObject::invokeMethod(
        w, [w] { w->shutDown(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void CameraRecorder::startPreview(const std::string& deviceID)
{
    m_worker->post([w = m_worker.get(), deviceID] { w->startPreview(deviceID); });
}

// Replaced on the worker thread, so the sink changes between frames and not during one.
void CameraRecorder::setPreviewSink(std::function<void(const CameraFrame&)> sink)
{
    m_worker->post(
        [w = m_worker.get(), sink = std::move(sink)]() mutable { w->previewSink = std::move(sink); });
}

void CameraRecorder::stopPreview()
{
    m_worker->post([w = m_worker.get()] { w->stopPreview(); });
}

void CameraRecorder::startRecording(const std::filesystem::path& file)
{
    m_worker->post([w = m_worker.get(), file] { w->startRecording(file); });
}

QFuture<void> CameraRecorder::stopRecording()
{
    // Shared because the queued work and the waiter list both hold it. It is started here so that
    // the future counts as running until the worker finishes it.
    auto waiter = std::make_shared<QPromise<void>>();
    waiter->start();
    QFuture<void> future = waiter->future();
    m_worker->post([w = m_worker.get(), waiter] { w->stopRecording(waiter); });
    return future;
}

void CameraRecorder::report(const std::string& text)
{
    // Queued to this object, so a recorder gone by then never sees it.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (onError)
                onError("Camera unavailable: " + text);
        },
        Qt::QueuedConnection);
}

} // namespace glyphory
