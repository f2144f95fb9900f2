// The lesson preview model's processed sound: the cache lookup of every load and audio setting,
// the preparation (build, cache export) and the handoff from the raw narration to the processed
// sound, scheduled and crossfaded on the mixer's frame clock.

#include "core/support/MainWork.h"
#include "preview/engine/MixerPlayer.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/model/PlaybackRegistry.h"
#include "preview/sound/PreviewAudioCache.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>

namespace glyphory::preview {

namespace fs = std::filesystem;

namespace {

// The processed player starts this many frames after it is scheduled (50 ms), so that the
// decoder has its first block ready, and fades in over 150 ms.
constexpr std::int64_t kHandoffLead = kMixerRate / 20;
constexpr std::int64_t kCrossfadeFrames = kMixerRate * 3 / 20;
// The fade itself follows mixer frames; this interval just sets how soon the waiting loop notices
// its end or an interruption.
constexpr auto kPoll = std::chrono::milliseconds(5);

// Turns the seek callback into an awaitable future. The callback shares ownership of the promise
// because it can run after this function returns; if it is destroyed uncalled, the promise goes
// with it and the future ends cancelled instead of waiting forever.
QFuture<bool> seekTo(PreviewPlayer& player, double t)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    player.seek(t, 0, 0, [promise](bool finished) {
        promise->addResult(finished);
        promise->finish();
    });
    return future;
}

QFuture<bool> prerollAt(PreviewPlayer& player, double rate)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    player.preroll(rate, [promise](bool finished) {
        promise->addResult(finished);
        promise->finish();
    });
    return future;
}

// True when the callback ran and reported success. The result count is tested before result(),
// which must not be read from a future that ended without one.
bool answered(const QFuture<bool>& future)
{
    return !future.isCanceled() && future.resultCount() > 0 && future.result();
}

QString milliseconds(double seconds)
{
    return QString::number(seconds * 1000, 'f', 1);
}

} // namespace

PreviewLogSink LessonPreviewModel::audioLogSink()
{
    return PreviewLogSink(this, [this](const QString& line) {
        Q_EMIT logLine(line);
        if (m_audioLog)
            m_audioLog(line);
    });
}

// Stops an earlier preparation, looks the sound up in the cache on a worker thread, then either
// installs a player for the cached timeline or starts prepareProcessedAudio and returns without
// waiting for it.
QCoro::Task<void> LessonPreviewModel::loadAudio(
    std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.loadAudio");
    QPointer<LessonPreviewModel> self(this);
    if (!m_collaborators.sound || !scene)
        co_return;
    // The running preparation holds the same flag, so it must be set before this reference is
    // dropped; a reset alone would not reach it.
    if (m_audioPreparation) {
        *m_audioPreparation = true;
        m_audioPreparation.reset();
    }
    if (m_fadingAudioPlayer) {
        m_fadingAudioPlayer->cancelPendingPrerolls();
        m_fadingAudioPlayer->pause();
    }
    // Work started under an earlier number sees the mismatch after its next await and gives up.
    const std::uint64_t generation = ++m_audioGeneration;
    const bool setting = m_removePenTaps;
    const double started = m_audioLoadStarted;
    const PreviewLogSink log = audioLogSink();
    PreviewSound sound = *m_collaborators.sound;

    struct Lookup {
        std::optional<fs::path> url;
        std::optional<RawNarrationPlan> cached;
    };
    // The worker gets copies of all it needs, so it does not touch the model, which may be
    // destroyed meanwhile.
    QFuture<Lookup> lookingUp
        = QtConcurrent::run([folder = sound.cacheFolder, bundle = scene->bundleURL(), setting, log]() {
              Lookup lookup;
              try {
                  lookup.url = previewAudioCacheURL(folder, bundle, setting);
              } catch (const std::exception&) {
                  return lookup; // no key: no cache, no export
              }
              std::error_code ec;
              if (fs::exists(*lookup.url, ec))
                  lookup.cached = cachedPreviewAudio(*lookup.url, log.function());
              return lookup;
          });
    Lookup lookup = co_await lookingUp;
    // Both conditions can change during the await: the model may be gone, or a newer load may have
    // taken over.
    if (!self || m_audioGeneration != generation)
        co_return;

    if (lookup.cached) {
        // A player already set up for this setting is kept, so a repeated load does not replace
        // it.
        if (!m_audioRemovePenTaps || *m_audioRemovePenTaps != setting) {
            auto player = std::make_shared<TimelinePlayer>(sound.mixer, sound.clock, lookup.cached->timeline);
            sound.registry.registerPlayer(player.get(), m_playbackOwner);
            m_liveAudioPlayer = player;
            if (!m_proxyPlayer)
                installPlayer(player, false);
        }
        m_audioRemovePenTaps = setting;
        co_return;
    }
    m_audioRemovePenTaps = setting;
    auto cancelled = std::make_shared<bool>(false);
    m_audioPreparation = cancelled;
    // Runs on its own; a newer loadAudio or stopAll cancels it through the flag and the generation.
    QCoro::Task<void> preparation = prepareProcessedAudio(self, std::move(scene), std::move(segments),
        setting, lookup.url, generation, cancelled, started, log);
    Q_UNUSED(preparation);
}

// Builds the processed sound, exports it to the cache and then hands over to swapToProcessedAudio.
// It outlives the loadAudio call that started it, so it takes its arguments by value and the model
// as a QPointer.
QCoro::Task<void> LessonPreviewModel::prepareProcessedAudio(QPointer<LessonPreviewModel> self,
    std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments, bool removePenTaps,
    std::optional<fs::path> cacheURL, std::uint64_t generation, std::shared_ptr<bool> cancelled,
    double started, PreviewLogSink log)
{
    if (!self || !self->m_collaborators.sound)
        co_return;
    // Counted until the handoff has let go of its players, so an owner can wait before the
    // mixer goes.
    const std::shared_ptr<int> work = self->m_audioWork;
    ++*work;
    // Used as a scope guard: the deleter lowers the count on every way out. It holds the counter
    // itself, so this works even after the model is gone, and being declared before the build and
    // swap tasks it is destroyed after them.
    const std::unique_ptr<int, std::function<void(int*)>> done(work.get(), [work](int* count) { --*count; });
    PreviewSound sound = *self->m_collaborators.sound;
    QCoro::Task<std::optional<ProcessedAudio>> building = makeProcessedAudioPlayer(
        sound, std::move(scene), std::move(segments), removePenTaps, self->m_playbackOwner, log, self.data());
    std::optional<ProcessedAudio> prepared = co_await std::move(building);
    // A cancelled build is not written to the cache. The export's result is not read, so returning
    // false does not prevent the handoff.
    if (prepared && !*cancelled && cacheURL) {
        QFuture<bool> exporting = QtConcurrent::run([timeline = prepared->timeline, url = *cacheURL, log] {
            return exportPreviewAudio(timeline, url, log.function());
        });
        co_await exporting;
    }
    QCoro::Task<void> swapping
        = swapToProcessedAudio(self, std::move(prepared), generation, cancelled, log, started);
    co_await std::move(swapping);
    // A newer load may have stored its own flag by now, and that one must stay.
    if (self && self->m_audioPreparation == cancelled)
        self->m_audioPreparation.reset();
}

// Prepares a silent incoming player at the old one's position, crossfades if the old one is
// driving playback, and otherwise just places it at the same time. The model's live player changes
// only after the last check, so an abandoned handoff leaves the old one in place.
QCoro::Task<void> LessonPreviewModel::swapToProcessedAudio(QPointer<LessonPreviewModel> self,
    std::optional<ProcessedAudio> prepared, std::uint64_t generation, std::shared_ptr<bool> cancelled,
    PreviewLogSink log, double started)
{
    // Has to be asked again after each await, and tests self first because the other conditions
    // read through it or matter only while it exists.
    auto checks = [&] { return self && !*cancelled && self->m_audioGeneration == generation; };
    if (!checks() || !prepared || !self->m_collaborators.sound)
        co_return;
    PreviewSound sound = *self->m_collaborators.sound;
    // The prepared player is never played: the handoff plays a fresh one with the processed tap.
    auto incoming = std::make_shared<TimelinePlayer>(sound.mixer, sound.clock, prepared->timeline);
    incoming->setTap(PreviewFirstSound::tap(
        std::make_shared<PreviewFirstSound>(sound.clock, started, log, self->m_audioTransition, true)));
    prepared.reset();
    sound.registry.registerPlayer(incoming.get(), self->m_playbackOwner);

    const std::shared_ptr<PreviewPlayer> old = self->m_liveAudioPlayer;
    // With no narration player to fade from, the processed one takes the place directly.
    if (!old) {
        self->m_liveAudioPlayer = incoming;
        if (!self->m_proxyPlayer)
            self->installPlayer(incoming, false);
        co_return;
    }
    // A ramp of zero frames silences the player before it is started, so the later fade begins
    // from nothing.
    incoming->rampVolume(0, sound.mixer.position(), 0);
    self->m_fadingAudioPlayer = incoming;
    bool swapped = false;
    // The closing step, on every way out from here.
    auto close = [&] {
        // After a completed swap the old player is already paused, so restoring its volume is not
        // heard; after an interrupted one this undoes its partial fade.
        old->setVolume(1);
        incoming->setVolume(1);
        if (!swapped)
            incoming->pause();
        if (self && self->m_fadingAudioPlayer == incoming)
            self->m_fadingAudioPlayer.reset();
    };

    QFuture<bool> seeking = seekTo(*incoming, old->time());
    co_await seeking;
    if (!answered(seeking) || !checks() || incoming->status() != PreviewPlayer::Status::readyToPlay) {
        close();
        co_return;
    }
    // Reads self without a test, so each use must follow a successful checks().
    auto drivingPlayback = [&] { return self->m_isPlaying && self->m_player == old; };
    if (drivingPlayback()) {
        const double rate = old->rate() > 0 ? old->rate() : 1.0;
        QFuture<bool> prerolling = prerollAt(*incoming, rate);
        co_await prerolling;
        if (!answered(prerolling) || !checks()) {
            close();
            co_return;
        }
        // Asked a second time because playback may have been paused or moved to another player
        // during the preroll.
        if (drivingPlayback()) {
            // Both players are tied to this one future mixer frame: the incoming one starts there
            // at the item time the old one will have reached, which keeps the narration continuous
            // through the fade.
            const std::int64_t startFrame = sound.mixer.position() + kHandoffLead;
            auto* oldMixed = dynamic_cast<MixerPlayer*>(old.get());
            std::optional<double> startTime;
            if (oldMixed)
                startTime = oldMixed->itemTimeAtMixerFrame(startFrame);
            if (!startTime)
                startTime = old->time() + rate * double(kHandoffLead) / kMixerRate;
            // Comes before playAt so that the transition is armed when the first processed frames
            // reach the tap.
            self->m_audioTransition->startHandoff();
            incoming->playAt(*startTime, startFrame);
            // Per sample on the mixer's frames: old 1 − p, new p, so the sum stays 1.
            incoming->rampVolume(1, startFrame, kCrossfadeFrames);
            if (oldMixed)
                oldMixed->rampVolume(0, startFrame, kCrossfadeFrames);
            else
                old->setVolume(0);
            // Leaves early on a pause, a player change or a newer load, not just at the end of the
            // fade.
            while (checks() && drivingPlayback() && sound.mixer.position() < startFrame + kCrossfadeFrames) {
                QCoro::Task<> waiting = QCoro::sleepFor(kPoll);
                co_await std::move(waiting);
            }
        }
    }
    // Covers both playback that was not running and a fade cut short; the incoming player may have
    // run ahead, so it is stopped and moved to the old one's time.
    if (checks() && !drivingPlayback()) {
        incoming->pause();
        QFuture<bool> placing = seekTo(*incoming, old->time());
        co_await placing;
    }
    if (!checks()) {
        close();
        co_return;
    }
    self->m_liveAudioPlayer = incoming;
    // When another player is installed, such as the proxy, just the live player reference changes
    // and the model's time is left alone.
    if (self->m_player == old) {
        self->assign(self->m_time, self->clampTime(incoming->time()), &LessonPreviewModel::timeChanged);
        self->installPlayer(incoming, true);
    }
    old->pause();
    // Tells close() to leave the incoming player running.
    swapped = true;
    log.log(QStringLiteral("Preview audio processed swap %1 ms (150 ms crossfade)")
                .arg(milliseconds(sound.clock.now() - started)));
    close();
}

} // namespace glyphory::preview
