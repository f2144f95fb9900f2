/*
 * Puts processed narration in place of the live player, either straight from the cache or by a
 * handoff once the sound has been built. load takes a new generation number, looks in the cache on
 * a pool thread and, on a miss, starts prepare, which builds the sound, exports it and passes it
 * to swap. The model can go, or a newer load can begin, during a wait, so state is used again only
 * after checks of the QPointer, the generation or the shared cancel flag. swap leaves the old
 * player live until the crossfade has ended, so a handoff that stops halfway falls back to it.
 */
#include "preview/model/PreviewProcessedSound.h"

#include "core/support/MainWork.h"
#include "preview/engine/MixerPlayer.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/model/PreviewTransport.h"
#include "preview/sound/PlaybackRegistry.h"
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
// Multiplied before it is divided, so the integer arithmetic keeps its precision: a rate of 48,000
// would give 7,200 frames.
constexpr std::int64_t kCrossfadeFrames = kMixerRate * 3 / 20;
constexpr auto kPoll = std::chrono::milliseconds(5);

// Turns the callback into a future that a coroutine can await. The promise is shared because
// QPromise cannot be copied, while a std::function must be. If the callback is destroyed without
// being called, the promise goes with it and cancels the future, so the wait still ends.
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

// Reads a cancelled future, one without a result and a result of false all as "no"; result() is
// reached only when there is one to read.
bool answered(const QFuture<bool>& future)
{
    return !future.isCanceled() && future.resultCount() > 0 && future.result();
}

QString milliseconds(double seconds)
{
    return QString::number(seconds * 1000, 'f', 1);
}

} // namespace

void PreviewProcessedSound::cancelPreparation()
{
    // The coroutine holds its own reference to the flag, so it still sees true after the reset.
    // isPreparing() turns false here, while hasWork() stays true until the coroutine has ended.
    if (m_preparation) {
        *m_preparation = true;
        m_preparation.reset();
    }
}

QCoro::Task<void> PreviewProcessedSound::load(
    std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.loadAudio");
    QPointer<QObject> self(&s.model);
    if (!s.collaborators.sound || !scene)
        co_return;
    cancelPreparation();
    // Silences a handoff already under way now, rather than when its coroutine next wakes and
    // finds itself cancelled.
    if (s.fadingAudioPlayer) {
        s.fadingAudioPlayer->cancelPendingPrerolls();
        s.fadingAudioPlayer->pause();
    }
    // Raised before the first wait, so the latest of several overlapping loads wins: if one load
    // takes 5 and the next 6, the first finds 6 after its lookup and stops.
    const std::uint64_t generation = ++s.audioGeneration;
    const bool setting = s.removePenTaps;
    const double started = s.audioLoadStarted;
    const PreviewLogSink log = s.audioLogSink();
    PreviewSound sound = *s.collaborators.sound;

    struct Lookup {
        std::optional<fs::path> url;
        std::optional<RawNarrationPlan> cached;
    };
    QFuture<Lookup> lookingUp
        = QtConcurrent::run([folder = sound.cacheFolder, bundle = scene->bundleURL(), setting, log]() {
              Lookup lookup;
              try {
                  lookup.url = previewAudioCacheURL(folder, bundle, setting);
              } catch (const std::exception&) {
                  return lookup; // no key: no cache, no export
              }
              // With an error code, exists does not throw for a file system error; it returns
              // false, which counts as a miss.
              std::error_code ec;
              if (fs::exists(*lookup.url, ec))
                  lookup.cached = cachedPreviewAudio(*lookup.url, log.function());
              return lookup;
          });
    Lookup lookup = co_await lookingUp;
    if (!self || s.audioGeneration != generation)
        co_return;

    if (lookup.cached) {
        // A hit for the setting already recorded keeps the live player, so a repeated load does
        // not interrupt it.
        if (!s.audioRemovePenTaps || *s.audioRemovePenTaps != setting) {
            auto player = std::make_shared<TimelinePlayer>(sound.mixer, sound.clock, lookup.cached->timeline);
            sound.registry.registerPlayer(player.get(), s.playbackOwner);
            s.liveAudioPlayer = player;
            if (!s.proxyPlayer)
                m_transport.installPlayer(player, false);
        }
        s.audioRemovePenTaps = setting;
        co_return;
    }
    s.audioRemovePenTaps = setting;
    auto cancelled = std::make_shared<bool>(false);
    m_preparation = cancelled;
    // Runs on its own; a newer load or stopAll cancels it through the flag and the generation.
    QCoro::Task<void> preparation = prepare(self, std::move(scene), std::move(segments), setting, lookup.url,
        generation, cancelled, started, log);
    // A QCoro task starts at once and runs on after its task object is gone, so dropping it here
    // does not stop the preparation.
    Q_UNUSED(preparation);
}

QCoro::Task<void> PreviewProcessedSound::prepare(QPointer<QObject> self,
    std::shared_ptr<const LessonScene> scene, std::vector<AudioSegment> segments, bool removePenTaps,
    std::optional<fs::path> cacheURL, std::uint64_t generation, std::shared_ptr<bool> cancelled,
    double started, PreviewLogSink log)
{
    if (!self || !s.collaborators.sound)
        co_return;
    // Counted until the handoff has let go of its players, so an owner can wait before the
    // mixer goes.
    const std::shared_ptr<int> work = m_work;
    ++*work;
    // Used as a scope guard: its deleter lowers the count on every way out. Declared before the
    // tasks and the prepared sound, it is destroyed after them, so the count falls only once they
    // are gone.
    const std::unique_ptr<int, std::function<void(int*)>> done(work.get(), [work](int* count) { --*count; });
    PreviewSound sound = *s.collaborators.sound;
    QCoro::Task<std::optional<ProcessedAudio>> building = makeProcessedAudioPlayer(
        sound, std::move(scene), std::move(segments), removePenTaps, s.playbackOwner, log, self.data());
    std::optional<ProcessedAudio> prepared = co_await std::move(building);
    if (prepared && !*cancelled && cacheURL) {
        QFuture<bool> exporting = QtConcurrent::run([timeline = prepared->timeline, url = *cacheURL, log] {
            return exportPreviewAudio(timeline, url, log.function());
        });
        co_await exporting;
    }
    QCoro::Task<void> swapping = swap(self, std::move(prepared), generation, cancelled, log, started);
    co_await std::move(swapping);
    // A newer load may have stored its own flag by now, and that one must stay.
    if (self && m_preparation == cancelled)
        m_preparation.reset();
}

QCoro::Task<void> PreviewProcessedSound::swap(QPointer<QObject> self, std::optional<ProcessedAudio> prepared,
    std::uint64_t generation, std::shared_ptr<bool> cancelled, PreviewLogSink log, double started)
{
    // `this` is used only while the model (which owns it) is alive.
    auto checks = [&] { return self && !*cancelled && s.audioGeneration == generation; };
    if (!checks() || !prepared || !s.collaborators.sound)
        co_return;
    PreviewSound sound = *s.collaborators.sound;
    // The prepared player is never played: the handoff plays a fresh one with the processed tap.
    auto incoming = std::make_shared<TimelinePlayer>(sound.mixer, sound.clock, prepared->timeline);
    incoming->setTap(PreviewFirstSound::tap(
        std::make_shared<PreviewFirstSound>(sound.clock, started, log, s.audioTransition, true)));
    prepared.reset();
    sound.registry.registerPlayer(incoming.get(), s.playbackOwner);

    const std::shared_ptr<PreviewPlayer> old = s.liveAudioPlayer;
    if (!old) {
        s.liveAudioPlayer = incoming;
        if (!s.proxyPlayer)
            m_transport.installPlayer(incoming, false);
        co_return;
    }
    // A ramp of zero frames mutes the incoming player from the current mixer frame, so nothing of
    // it is heard before the crossfade.
    incoming->rampVolume(0, sound.mixer.position(), 0);
    s.fadingAudioPlayer = incoming;
    bool swapped = false;
    // The closing step, on every way out from here.
    auto close = [&] {
        old->setVolume(1);
        incoming->setVolume(1);
        if (!swapped)
            incoming->pause();
        if (self && s.fadingAudioPlayer == incoming)
            s.fadingAudioPlayer.reset();
    };

    QFuture<bool> seeking = seekTo(*incoming, old->time());
    co_await seeking;
    if (!answered(seeking) || !checks() || incoming->status() != PreviewPlayer::Status::readyToPlay) {
        close();
        co_return;
    }
    // Asked again after the waits, since playback may have been paused or another player installed
    // meanwhile.
    auto drivingPlayback = [&] { return s.isPlaying && s.player == old; };
    if (drivingPlayback()) {
        const double rate = old->rate() > 0 ? old->rate() : 1.0;
        QFuture<bool> prerolling = prerollAt(*incoming, rate);
        co_await prerolling;
        if (!answered(prerolling) || !checks()) {
            close();
            co_return;
        }
        if (drivingPlayback()) {
            const std::int64_t startFrame = sound.mixer.position() + kHandoffLead;
            auto* oldMixed = dynamic_cast<MixerPlayer*>(old.get());
            std::optional<double> startTime;
            if (oldMixed)
                startTime = oldMixed->itemTimeAtMixerFrame(startFrame);
            // Without a time from the mixer, the old player's position is carried forward over the
            // lead: at 10 s and rate 2, 50 ms later is 10.1 s.
            if (!startTime)
                startTime = old->time() + rate * double(kHandoffLead) / kMixerRate;
            s.audioTransition->startHandoff();
            incoming->playAt(*startTime, startFrame);
            // Per sample on the mixer's frames: old 1 − p, new p, so the sum stays 1.
            incoming->rampVolume(1, startFrame, kCrossfadeFrames);
            if (oldMixed)
                oldMixed->rampVolume(0, startFrame, kCrossfadeFrames);
            else
                old->setVolume(0);
            while (checks() && drivingPlayback() && sound.mixer.position() < startFrame + kCrossfadeFrames) {
                QCoro::Task<> waiting = QCoro::sleepFor(kPoll);
                co_await std::move(waiting);
            }
        }
    }
    // With no playback to follow, there is nothing to crossfade; the incoming player is only
    // placed where the old one stands.
    if (checks() && !drivingPlayback()) {
        incoming->pause();
        QFuture<bool> placing = seekTo(*incoming, old->time());
        co_await placing;
    }
    if (!checks()) {
        close();
        co_return;
    }
    s.liveAudioPlayer = incoming;
    // If another player is installed, only the live player changes and the transport keeps what it
    // has.
    if (s.player == old) {
        s.assign(s.time, s.clampTime(incoming->time()), &LessonPreviewModel::timeChanged);
        m_transport.installPlayer(incoming, true);
    }
    // Must come before close(), which sets the old player's volume back to 1 and would make it
    // heard again over the new one.
    old->pause();
    swapped = true;
    // Measured from the start of the audio load, so it includes the lookup, build and export as
    // well as the handoff.
    log.log(QStringLiteral("Preview audio processed swap %1 ms (150 ms crossfade)")
                .arg(milliseconds(sound.clock.now() - started)));
    close();
}

} // namespace glyphory::preview
