/*
 * Moves the playhead from one of two sources, the installed player's time signal or the clock's
 * ticks. Both end in updateTime, which clamps the time, pauses at the end and asks for a frame. A
 * start passes through a pending stage that pause can cancel, and only then sets isPlaying; with a
 * player it also waits for an exact seek. Installing or dropping a player keeps the playing state
 * and continues from s.time.
 */
#include "preview/model/PreviewTransport.h"

#include "core/support/MainWork.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/model/PreviewFrameRequests.h"

#include <QPointer>
#include <QTimer>

#include <cmath>

namespace glyphory::preview {

namespace {
constexpr double clockTick = 0.1;
constexpr double scrubTolerance = 0.1;
} // namespace

PreviewTransport::PreviewTransport(PreviewState& state, PreviewFrameRequests& frames)
    : s(state)
    , m_frames(frames)
{ }

PreviewTransport::~PreviewTransport()
{
    // The connections use the model as their context, and the model outlives this object. Left
    // connected, a player's signal would call into a destroyed transport.
    detachPlayer();
}

void PreviewTransport::updateTime(double time)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.updateTime");
    if (!std::isfinite(time))
        return;
    s.assign(s.time, s.clampTime(time), &LessonPreviewModel::timeChanged);
    // With a duration of 60, a tick at 60.04 is clamped to 60 and pauses here. No frame is asked
    // of pause, since the request below covers it.
    if (s.time >= s.duration)
        pause(false);
    m_frames.request(std::nullopt, std::nullopt);
}

void PreviewTransport::playerTimeChanged(double seconds)
{
    // A player's report is ignored while paused or scrubbing, so it cannot pull the playhead away
    // from where the user put it.
    if (s.isPlaying && !s.isScrubbing)
        updateTime(seconds);
}

void PreviewTransport::stopClock()
{
    m_clockTimer.reset();
}

void PreviewTransport::startClock()
{
    stopClock();
    // With the playhead at 12 and the clock at 100, a tick at 100.37 sets the time to 12.37.
    const double start = s.clock->now();
    const double base = s.time;
    // Each tick reads the time elapsed since the clock started, so late or early ticks never
    // add up to drift.
    m_clockTimer = s.clock->every(clockTick, [this, start, base] {
        if (!s.isPlaying) {
            stopClock();
            return;
        }
        updateTime(base + (s.clock->now() - start));
    });
}

void PreviewTransport::startPlayer(const std::shared_ptr<PreviewPlayer>& player)
{
    // Weak, so that a seek still under way does not keep a replaced player alive.
    std::weak_ptr<PreviewPlayer> weakPlayer = player;
    QPointer<LessonPreviewModel> self(&s.model);
    player->seek(s.time, 0, 0, [this, self, weakPlayer](bool finished) {
        // The result is handled in a later turn of the event loop, so a retry never nests inside
        // the callback of the seek that failed.
        QTimer::singleShot(0, self, [this, self, weakPlayer, finished] {
            const auto player = weakPlayer.lock();
            // By now the player may have been replaced or playback paused; either one drops this
            // start.
            if (!self || !player || player != s.player || !s.isPlaying)
                return;
            if (finished)
                player->play();
            else
                // A newer seek interrupted this start: start again from where that seek left the
                // playhead, or the transport would say playing with nothing playing.
                startPlayer(player);
        });
    });
}

void PreviewTransport::play()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.play");
    // The negated test also turns away a NaN duration. A pending start counts as playing, so a
    // second call queues nothing.
    if (!(s.duration > 0) || s.isPlaying || m_playbackStart)
        return;
    // Playing from the end starts over at 0.
    if (s.time >= s.duration)
        seek(0);
    // The queued turn and m_playbackStart share this flag, so pause can cancel a turn that is
    // already queued. A play, pause, play sequence makes two flags: the first turn finds its own
    // set and returns, and the second one starts.
    auto cancelled = std::make_shared<bool>(false);
    m_playbackStart = cancelled;
    QPointer<LessonPreviewModel> self(&s.model);
    QTimer::singleShot(0, &s.model, [this, self, cancelled] {
        if (!self || *cancelled)
            return;
        m_playbackStart.reset();
        s.assign(s.isPlaying, true, &LessonPreviewModel::isPlayingChanged);
        if (s.collaborators.proxy)
            s.collaborators.proxy->pauseProxy();
        if (s.player)
            startPlayer(s.player);
        else
            startClock();
    });
}

void PreviewTransport::pause(bool renderFrame)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.pause");
    if (m_playbackStart) {
        *m_playbackStart = true;
        m_playbackStart.reset();
    }
    // Cleared before the player is paused, so a time report that arrives during the pause is
    // ignored by playerTimeChanged.
    s.assign(s.isPlaying, false, &LessonPreviewModel::isPlayingChanged);
    if (s.player)
        s.player->pause();
    if (s.fadingAudioPlayer) {
        s.fadingAudioPlayer->cancelPendingPrerolls();
        s.fadingAudioPlayer->pause();
    }
    stopClock();
    if (renderFrame)
        m_frames.request(PreviewQuality::full, std::nullopt);
    if (s.collaborators.proxy)
        s.collaborators.proxy->resumeProxy();
}

void PreviewTransport::toggle()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.toggle");
    // A start still pending counts as playing, so two quick toggles leave the preview paused.
    if (s.isPlaying || m_playbackStart)
        pause(true);
    else
        play();
}

void PreviewTransport::seek(double time)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.seek");
    // A NaN or infinite target (a broken slider value) would poison the playhead.
    if (!std::isfinite(time))
        return;
    if (s.engine)
        s.engine->invalidate();
    s.assign(s.time, s.clampTime(time), &LessonPreviewModel::timeChanged);
    if (s.time >= s.duration)
        pause(false);
    if (s.player) {
        // A scrub may land up to 0.1 either side of its target, which is enough while dragging.
        // With a proxy player the seek is exact even then.
        const double tolerance = !s.proxyPlayer && s.isScrubbing ? scrubTolerance : 0.0;
        s.player->seek(s.time, tolerance, tolerance);
        // The sound fading in gets the same target and tolerance, to stay with the main player.
        if (s.fadingAudioPlayer)
            s.fadingAudioPlayer->seek(s.time, tolerance, tolerance);
    } else if (s.isPlaying) {
        // The running clock counts from the time it started at, so it has to be restarted to count
        // from the new one.
        startClock();
    }
    m_frames.request(std::nullopt, std::nullopt);
}

void PreviewTransport::setScrubbing(bool scrubbing)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setScrubbing");
    // Set before the closing seek below, which then sees isScrubbing false and lands exactly.
    s.assign(s.isScrubbing, scrubbing, &LessonPreviewModel::isScrubbingChanged);
    if (s.engine)
        s.engine->invalidate();
    if (scrubbing) {
        // pause ends by resuming the proxy, so pauseProxy has to come after it.
        pause(false);
        if (s.collaborators.proxy)
            s.collaborators.proxy->pauseProxy();
    } else {
        seek(s.time);
        if (s.collaborators.proxy)
            s.collaborators.proxy->resumeProxy();
    }
}

void PreviewTransport::itemDidEnd(PreviewPlayer* player)
{
    // An end signal from a player that is no longer installed is ignored.
    if (!s.isPlaying || !s.player || s.player.get() != player)
        return;
    const double d = player->itemDuration();
    // The lesson can outlast its sound. With a duration of 60 and an item of 58, the clock carries
    // the playhead over the last 2; with an item of 59.96 the gap is within 0.05 and playback ends
    // now.
    if (std::isfinite(d) && s.duration > d + 0.05) {
        startClock();
        return;
    }
    // Exactly the end, so that the next play sees it and starts over.
    s.assign(s.time, s.duration, &LessonPreviewModel::timeChanged);
    pause(false);
}

void PreviewTransport::detachPlayer()
{
    QObject::disconnect(m_timeObserver);
    m_timeObserver = {};
    QObject::disconnect(m_itemEndObserver);
    m_itemEndObserver = {};
}

void PreviewTransport::installPlayer(std::shared_ptr<PreviewPlayer> player, bool alreadyStarted)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.installPlayer");
    // Disconnected before the old player is paused, so a last report from it does not move the
    // playhead.
    QObject::disconnect(m_timeObserver);
    m_timeObserver = {};
    if (s.player)
        s.player->pause();
    s.player = std::move(player);
    Q_EMIT s.model.playerChanged();
    if (s.player) {
        stopClock();
        // A plain pointer, used to tell which player ended; a shared one captured in the player's
        // own connection would keep it alive.
        PreviewPlayer* raw = s.player.get();
        m_timeObserver = QObject::connect(raw, &PreviewPlayer::timeChanged, &s.model,
            [this](double seconds) { playerTimeChanged(seconds); });
        QObject::disconnect(m_itemEndObserver);
        m_itemEndObserver
            = QObject::connect(raw, &PreviewPlayer::ended, &s.model, [this, raw] { itemDidEnd(raw); });
        if (!alreadyStarted) {
            if (s.isPlaying) {
                startPlayer(s.player);
            } else {
                // While paused, the new player is still brought to the playhead, so it takes over
                // at the same moment.
                s.player->seek(s.time, 0, 0);
                s.player->pause();
            }
        }
    } else {
        QObject::disconnect(m_itemEndObserver);
        m_itemEndObserver = {};
        if (s.isPlaying)
            startClock();
    }
}

void PreviewTransport::installProxyPlayer(std::shared_ptr<PreviewPlayer> player)
{
    stopClock();
    if (s.engine)
        s.engine->invalidate();
    // Passed as a copy, because s.player and s.proxyPlayer share the same player.
    installPlayer(player, false);
    s.proxyPlayer = std::move(player);
    Q_EMIT s.model.proxyPlayerChanged();
    m_frames.reportSource(QStringLiteral("proxy"));
    s.assign(s.proxyProgress, std::optional<double>(), &LessonPreviewModel::proxyProgressChanged);
    s.assign(s.isApplying, false, &LessonPreviewModel::isApplyingChanged);
}

void PreviewTransport::dropProxyPlayer()
{
    if (!s.proxyPlayer)
        return;
    // If s.player still holds the proxy player, installPlayer can pause it before letting go.
    s.proxyPlayer.reset();
    Q_EMIT s.model.proxyPlayerChanged();
    installPlayer(s.liveAudioPlayer, false);
}

} // namespace glyphory::preview
