/*
 * Runs the proxy's life as a chain of main-thread steps around one worker render. startProxy makes
 * a Job, launch hands it to the pool, jobEnded opens a player for the movie, and the seek pair
 * brings that player to the playhead before the host installs it. Cancel and pause don't wait for
 * a render: they ask it to stop, move m_generation on and park the Job in m_retiring, so late
 * answers carrying the old number are dropped. m_failure and m_paused decide whether a later start
 * may go ahead or is owed.
 */
#include "preview/look/PreviewProxyMovie.h"

#include "core/support/MainWork.h"
#include "preview/engine/MoviePlayer.h"
#include "preview/engine/PreviewClock.h"
#include "preview/sound/PlaybackRegistry.h"

#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <mutex>
#include <optional>

namespace glyphory::preview {

namespace {
constexpr double kPollInterval = 0.5;
// Seconds the playhead may move during a seek before the player has to be sought again.
constexpr double kSeekDrift = 0.1;
const char* const kUnavailable = "Preview video unavailable — using live preview";
} // namespace

ProxyPlayerFactory moviePlayers(PlaybackMixer& mixer, PreviewClock& clock)
{
    return [&mixer, &clock](const std::filesystem::path& movie) -> std::shared_ptr<PreviewPlayer> {
        return std::make_shared<MoviePlayer>(movie, mixer, clock);
    };
}

// Shared by m_task or m_retiring, by the continuation of its render and, while it waits, by the
// `then` of the job before it.
struct PreviewProxyMovie::Job {
    std::uint64_t generation = 0;
    std::stop_source stop; // cancels the render
    ProxyRenderJob render;
    // The render's latest fraction not yet published; written from the renderer's threads.
    struct Relay {
        std::mutex lock;
        std::optional<double> value; // guarded by lock
    };
    // Held apart from the Job so the renderer's progress callback needs only this, not the
    // main-thread fields.
    std::shared_ptr<Relay> relay = std::make_shared<Relay>();
    bool finished = false; // main thread
    std::function<void()> then; // the next task's launch, once this one has ended
    std::unique_ptr<PreviewTimer> poller;
};

// Either `movie` is set, or `error` says why there is none.
struct PreviewProxyMovie::Outcome {
    std::optional<std::filesystem::path> movie;
    QString error;
};

PreviewProxyMovie::PreviewProxyMovie(ProxyRenderer render, ProxyPlayerFactory makePlayer,
    PlaybackRegistry& registry, PreviewClock& clock, QObject* parent)
    : QObject(parent)
    , m_render(std::move(render))
    , m_makePlayer(std::move(makePlayer))
    , m_registry(registry)
    , m_clock(clock)
{
    // Each waiting task holds no thread (the next launches when the one before ends), so one
    // worker is all a render chain ever needs; a second lets a finished one hand over at once.
    m_pool.setMaxThreadCount(2);
}

PreviewProxyMovie::~PreviewProxyMovie()
{
    // At most one of the two slots is filled, and jobs older than that one were already asked to
    // stop when they were replaced.
    if (m_task)
        m_task->stop.request_stop();
    if (m_retiring)
        m_retiring->stop.request_stop();
    // Blocks until the renderer has returned, so no worker outlives the pool it runs on.
    m_pool.waitForDone();
}

void PreviewProxyMovie::setModel(PreviewProxyHost* model)
{
    m_model = model;
    // model() answers null once this pointer is null, so a host that is not a QObject counts as no
    // model at all.
    m_modelObject = dynamic_cast<QObject*>(model);
    // Taken now so that stops made before the model was attached don't count as new ones.
    m_seenLoad = model ? model->loadGeneration() : 0;
}

void PreviewProxyMovie::noteStopAll()
{
    // Only stopAll moves the load generation on: that, and nothing else, forgets a failure and
    // an owed start.
    if (!model() || model()->loadGeneration() == m_seenLoad)
        return;
    m_seenLoad = model()->loadGeneration();
    m_failure = false;
    m_paused = false;
}

void PreviewProxyMovie::startProxy()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.startProxy");
    if (!model())
        return;
    // Must come before the m_failure test below, or a failure from the last lesson would block the
    // first start of the next.
    noteStopAll();
    const auto bundle = model()->bundleURL();
    // Written as !(x > 0) so that a NaN duration is turned away along with zero and negative ones.
    if (!bundle || !(model()->duration() > 0) || m_failure)
        return;
    // Rendering would compete with playback, so the start is only noted as owed; resumeProxy pays
    // it.
    if (model()->isPlaying() || model()->isScrubbing()) {
        m_paused = true;
        return;
    }
    m_paused = false;
    // The job to wait for may itself still be waiting. Say job 1 renders, job 2 waits on it and
    // job 3 starts: 3 stops 2 and hangs on 2's `then`. When 1 ends, 2 is launched, sees its stop
    // and ends without rendering, and then 3 is launched.
    std::shared_ptr<Job> previous = m_task ? m_task : m_retiring;
    m_retiring.reset();
    if (previous)
        previous->stop.request_stop();
    const std::uint64_t generation = ++m_generation;
    m_seeking.reset();

    auto job = std::make_shared<Job>();
    job->generation = generation;
    job->render.bundle = *bundle;
    job->render.cancel = job->stop.get_token();
    job->render.orientation = model()->orientation();
    job->render.removePenTaps = model()->removePenTaps();
    model()->setProxyProgress(0.0);
    model()->setProxyError({});
    m_task = job;
    ++m_inFlight;
    // The Job owns this timer, so a strong pointer in the callback would keep both alive in a
    // cycle.
    job->poller = m_clock.every(kPollInterval, [this, weak = std::weak_ptr<Job>(job)] {
        if (const auto j = weak.lock())
            poll(j);
    });
    // A render never begins before the one of an older generation has ended.
    if (previous && !previous->finished)
        previous->then = [this, job] { launch(job); };
    else
        launch(job);
}

void PreviewProxyMovie::launch(const std::shared_ptr<Job>& job)
{
    // A copy, because the callbacks added here belong to this run and the worker must not read the
    // Job.
    ProxyRenderJob render = job->render;
    render.progress = [relay = job->relay](double fraction) {
        const std::lock_guard lock(relay->lock);
        relay->value = fraction;
    };
    QPointer<PreviewProxyMovie> self(this);
    // Lines come from the renderer's threads but the host is main-thread only, so each is queued
    // to this object's event loop. There is no generation check: a superseded render may still
    // log.
    render.log = [self](const QString& line) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, line] {
                if (self && self->model())
                    self->model()->logProxy(line);
            },
            Qt::QueuedConnection);
    };
    QtConcurrent::run(&m_pool, [renderer = m_render, render = std::move(render)]() -> Outcome {
        const QString cancelled = QStringLiteral("The preview video was cancelled.");
        // A job stopped while it waited its turn ends here without calling the renderer.
        if (render.cancel.stop_requested())
            return { std::nullopt, cancelled };
        try {
            auto movie = renderer(render);
            // The renderer may finish in spite of a stop; the result is then reported as
            // cancelled.
            if (render.cancel.stop_requested())
                return { std::nullopt, cancelled };
            return { std::move(movie), {} };
        } catch (const std::exception& e) {
            return { std::nullopt, QString::fromUtf8(e.what()) };
        } catch (...) {
            return { std::nullopt, QStringLiteral("The preview video could not be made.") };
        }
    }).then(this, [this, job](const Outcome& outcome) { jobEnded(job, outcome); });
}

// Runs on the main thread for each launched job, superseded ones included, since those are the
// ones with a job waiting behind them.
void PreviewProxyMovie::jobEnded(const std::shared_ptr<Job>& job, const Outcome& outcome)
{
    job->finished = true;
    job->poller.reset();
    --m_inFlight;
    // Comes before the generation test: returning first would leave the waiting job unlaunched for
    // good. The exchange also lets go of the next job.
    if (auto then = std::exchange(job->then, {}))
        then();
    if (job->generation != m_generation || !model())
        return; // superseded: whatever it made or met is not ours to show
    // Wherever a live job is stopped the generation moves too, so a cancelled outcome has already
    // returned above and is not shown as a failure.
    if (!outcome.movie) {
        proxyFailed(outcome.error, job->generation);
        return;
    }
    std::shared_ptr<PreviewPlayer> player;
    try {
        player = m_makePlayer(*outcome.movie);
    } catch (const std::exception& e) {
        player.reset();
        std::error_code ignored;
        std::filesystem::remove(*outcome.movie, ignored); // a cached movie we cannot play: make it anew
        proxyFailed(QString::fromUtf8(e.what()), job->generation);
        return;
    }
    if (!player) {
        proxyFailed(QStringLiteral("The preview video cannot be played."), job->generation);
        return;
    }
    m_registry.registerPlayer(player.get(), model()->playbackOwner());
    m_seekingMovie = *outcome.movie;
    // The budget belongs to one player; seeks repeated because the playhead moved don't use it up.
    m_seekRetries = 0;
    seekProxyPlayer(std::move(player), job->generation);
}

void PreviewProxyMovie::poll(const std::shared_ptr<Job>& job)
{
    std::optional<double> value;
    {
        // The lock covers only the exchange, so the renderer never waits for the host. Emptying
        // the value means a fraction is published once, and a tick without news does nothing.
        const std::lock_guard lock(job->relay->lock);
        value = std::exchange(job->relay->value, std::nullopt);
    }
    if (value && model() && job->generation == m_generation && !m_paused)
        model()->setProxyProgress(*value);
}

void PreviewProxyMovie::seekProxyPlayer(std::shared_ptr<PreviewPlayer> player, std::uint64_t generation)
{
    if (generation != m_generation || !model())
        return;
    // Keeps the player alive during the seek and marks it as the one whose answer counts. The
    // callback holds it weakly, so the player does not own itself through its own callback.
    m_seeking = player;
    const double time = model()->time();
    QPointer<PreviewProxyMovie> self(this);
    std::weak_ptr<PreviewPlayer> weak = player;
    player->seek(time, 0, 0, [self, weak, time, generation](bool finished) {
        // Answered from inside the player's own calls at times: act on the next turn.
        QTimer::singleShot(0, self, [self, weak, time, generation, finished] {
            const auto player = weak.lock();
            if (self && player)
                self->proxySeekFinished(finished, player, time, generation);
        });
    });
}

void PreviewProxyMovie::proxySeekFinished(
    bool finished, std::shared_ptr<PreviewPlayer> player, double time, std::uint64_t generation)
{
    // A player set aside by a failure has the current generation still, so the comparison with
    // m_seeking is what drops its late answer.
    if (generation != m_generation || !model() || player != m_seeking)
        return;
    if (!finished) {
        // Only a failed player condemns the movie file. With 5 retries allowed, the sixth
        // unfinished answer gives up but leaves the file in place.
        const bool broken = player->status() == PreviewPlayer::Status::failed;
        // Another seek cut this one short (the user's own, say): that is no reason to give up.
        if (!broken && m_seekRetries < kSeekRetries) {
            ++m_seekRetries;
            seekProxyPlayer(std::move(player), generation);
            return;
        }
        if (broken) {
            std::error_code ignored;
            std::filesystem::remove(m_seekingMovie, ignored);
        }
        proxyFailed(QStringLiteral("Could not seek the prepared preview"), generation);
        return;
    }
    // The playhead may have moved while the seek ran. Sought at 12.0 with the playhead now at
    // 12.5, the drift of 0.5 is above 0.1, so the player is sought again at the new time; at 12.05
    // it is installed.
    if (std::abs(model()->time() - time) > kSeekDrift) {
        seekProxyPlayer(std::move(player), generation);
        return;
    }
    m_seeking.reset();
    model()->installProxyPlayer(std::move(player));
}

// The user sees one general sentence and the actual reason goes to the log. m_failure then makes
// startProxy return early until noteStopAll clears it.
void PreviewProxyMovie::proxyFailed(const QString& description, std::uint64_t generation)
{
    if (generation != m_generation || !model())
        return;
    m_seeking.reset();
    m_failure = true;
    model()->setProxyProgress(std::nullopt);
    model()->setProxyError(QString::fromUtf8(kUnavailable));
    model()->logProxy(QStringLiteral("Proxy failed: ") + description);
}

// Moves the current job to m_retiring rather than dropping it, so the next start can still find it
// and wait for its render to end.
void PreviewProxyMovie::retire()
{
    if (!m_task)
        return;
    m_task->stop.request_stop();
    m_retiring = std::exchange(m_task, nullptr);
}

void PreviewProxyMovie::cancelProxy()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.cancelProxy");
    noteStopAll();
    // The generation and the stop come before the model test, so a render is given up even when
    // the preview is already gone.
    ++m_generation;
    retire();
    m_seeking.reset();
    if (!model())
        return;
    model()->setProxyProgress(std::nullopt);
    model()->setProxyError({});
    if (model()->proxyPlayer())
        model()->dropProxyPlayer();
}

void PreviewProxyMovie::pauseProxy()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.pauseProxy");
    // Once the proxy player is installed there is no render left to hold back, and a second pause
    // must not move the generation again.
    if (!model() || !m_task || model()->proxyPlayer() || m_paused)
        return;
    m_paused = true;
    ++m_generation;
    // The render is stopped, not suspended; resumeProxy asks for a whole new one.
    retire();
    m_seeking.reset();
    model()->setProxyProgress(std::nullopt);
}

void PreviewProxyMovie::resumeProxy()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.resumeProxy");
    // A start owed while the proxy movie itself played is paid here too, at the first pause.
    if (!model() || !m_paused || model()->isPlaying() || model()->isScrubbing())
        return;
    // Cleared first, so an owed start is tried once even if startProxy turns it down, after a
    // failure for instance.
    m_paused = false;
    startProxy();
}

} // namespace glyphory::preview
