// The model's transport and single-frame requests: play, pause, toggle, seek and scrub, the
// clock that moves the playhead without a player, and the hand-over of rendered frames.

#include "core/support/Date.h"
#include "core/support/MainWork.h"
#include "preview/model/LessonPreviewModel.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace glyphory::preview {

namespace {
constexpr double clockTick = 0.1;
constexpr double scrubTolerance = 0.1;
} // namespace

double LessonPreviewModel::clampTime(double t) const
{
    if (t <= 0)
        return 0;
    return std::min(t, m_duration);
}

void LessonPreviewModel::requestFrame(std::optional<PreviewQuality> quality, std::optional<QString> reason)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.requestFrame");
    const bool apply = reason.has_value();
    const std::uint64_t applyGeneration = m_applyGeneration;
    // An apply's frame that is never rendered must not leave isApplying set.
    auto abandon = [this, apply, applyGeneration] {
        if (apply && m_applyGeneration == applyGeneration)
            assign(m_isApplying, false, &LessonPreviewModel::isApplyingChanged);
    };
    if (m_proxyPlayer || !m_scene || !(m_duration > 0) || !m_engine || !m_engine->isReady()) {
        abandon();
        return;
    }
    std::optional<double> start;
    if (reason)
        start = Date::now().unixSeconds();
    const PreviewQuality q
        = quality.value_or(m_isScrubbing || m_isPlaying ? PreviewQuality::scrub : PreviewQuality::full);
    QPointer<LessonPreviewModel> self(this);
    m_engine->submit(
        clampTime(m_time), m_selfiePlacement, q,
        [self, reason, start](std::optional<PreviewFrame> result) {
            if (self)
                self->frameReady(std::move(result), reason, start);
        },
        [self, abandon] {
            if (self)
                abandon();
        });
}

void LessonPreviewModel::frameReady(
    std::optional<PreviewFrame> result, std::optional<QString> reason, std::optional<double> start)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.frameReady");
    assign(m_isApplying, false, &LessonPreviewModel::isApplyingChanged);
    if (reason && start)
        logApply(*reason, QStringLiteral("single-frame render"), *start);
    if (!result) {
        assign(m_proxyError, QStringLiteral("Preview couldn't be prepared — using live preview"),
            &LessonPreviewModel::proxyErrorChanged);
        return;
    }
    assign(m_image, result->image, &LessonPreviewModel::imageChanged);
    const bool first = !m_reportedFirstFrame;
    if (first) {
        m_reportedFirstFrame = true;
        log(QStringLiteral("Preview first frame %1 ms")
                .arg(QString::number((m_clock->now() - m_audioLoadStarted) * 1000, 'f', 1)),
            true);
    }
    reportFrameSource(QStringLiteral("live"));
    if (first && !m_proxyPlayer && m_collaborators.proxy && !m_collaborators.proxy->isProxyRunning())
        m_collaborators.proxy->startProxy();
    m_frame = std::move(result->frame);
    Q_EMIT frameChanged();
}

void LessonPreviewModel::reportFrameSource(const QString& source)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.reportFrameSource");
    if (m_reportedFrameSource == source)
        return;
    m_reportedFrameSource = source;
    log(QStringLiteral("Preview frame source=") + source, true);
}

void LessonPreviewModel::updateTime(double time)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.updateTime");
    if (!std::isfinite(time))
        return;
    assign(m_time, clampTime(time), &LessonPreviewModel::timeChanged);
    if (m_time >= m_duration)
        pause(false);
    requestFrame();
}

void LessonPreviewModel::playerTimeChanged(double seconds)
{
    if (m_isPlaying && !m_isScrubbing)
        updateTime(seconds);
}

void LessonPreviewModel::stopClock()
{
    m_clockTimer.reset();
}

void LessonPreviewModel::startClock()
{
    stopClock();
    const double start = m_clock->now();
    const double base = m_time;
    // Each tick reads the time elapsed since the clock started, so late or early ticks never
    // add up to drift.
    m_clockTimer = m_clock->every(clockTick, [this, start, base] {
        if (!m_isPlaying) {
            stopClock();
            return;
        }
        updateTime(base + (m_clock->now() - start));
    });
}

void LessonPreviewModel::startPlayer(const std::shared_ptr<PreviewPlayer>& player)
{
    std::weak_ptr<PreviewPlayer> weakPlayer = player;
    QPointer<LessonPreviewModel> self(this);
    player->seek(m_time, 0, 0, [self, weakPlayer](bool finished) {
        QTimer::singleShot(0, self, [self, weakPlayer, finished] {
            const auto player = weakPlayer.lock();
            if (!self || !player || player != self->m_player || !self->m_isPlaying)
                return;
            if (finished)
                player->play();
            else
                // A newer seek interrupted this start: start again from where that seek left the
                // playhead, or the transport would say playing with nothing playing.
                self->startPlayer(player);
        });
    });
}

void LessonPreviewModel::play()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.play");
    if (!(m_duration > 0) || m_isPlaying || m_playbackStart)
        return;
    if (m_time >= m_duration)
        seek(0);
    auto cancelled = std::make_shared<bool>(false);
    m_playbackStart = cancelled;
    QPointer<LessonPreviewModel> self(this);
    QTimer::singleShot(0, this, [self, cancelled] {
        if (!self || *cancelled)
            return;
        self->m_playbackStart.reset();
        self->assign(self->m_isPlaying, true, &LessonPreviewModel::isPlayingChanged);
        if (self->m_collaborators.proxy)
            self->m_collaborators.proxy->pauseProxy();
        if (self->m_player)
            self->startPlayer(self->m_player);
        else
            self->startClock();
    });
}

void LessonPreviewModel::pause(bool renderFrame)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.pause");
    if (m_playbackStart) {
        *m_playbackStart = true;
        m_playbackStart.reset();
    }
    assign(m_isPlaying, false, &LessonPreviewModel::isPlayingChanged);
    if (m_player)
        m_player->pause();
    if (m_fadingAudioPlayer) {
        m_fadingAudioPlayer->cancelPendingPrerolls();
        m_fadingAudioPlayer->pause();
    }
    stopClock();
    if (renderFrame)
        requestFrame(PreviewQuality::full);
    if (m_collaborators.proxy)
        m_collaborators.proxy->resumeProxy();
}

void LessonPreviewModel::toggle()
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.toggle");
    if (m_isPlaying || m_playbackStart)
        pause(true);
    else
        play();
}

void LessonPreviewModel::seek(double time)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.seek");
    // A NaN or infinite target (a broken slider value) would poison the playhead.
    if (!std::isfinite(time))
        return;
    if (m_engine)
        m_engine->invalidate();
    assign(m_time, clampTime(time), &LessonPreviewModel::timeChanged);
    if (m_time >= m_duration)
        pause(false);
    if (m_player) {
        const double tolerance = !m_proxyPlayer && m_isScrubbing ? scrubTolerance : 0.0;
        m_player->seek(m_time, tolerance, tolerance);
        if (m_fadingAudioPlayer)
            m_fadingAudioPlayer->seek(m_time, tolerance, tolerance);
    } else if (m_isPlaying) {
        startClock();
    }
    requestFrame();
}

void LessonPreviewModel::setScrubbing(bool scrubbing)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.setScrubbing");
    assign(m_isScrubbing, scrubbing, &LessonPreviewModel::isScrubbingChanged);
    if (m_engine)
        m_engine->invalidate();
    if (scrubbing) {
        pause(false);
        if (m_collaborators.proxy)
            m_collaborators.proxy->pauseProxy();
    } else {
        seek(m_time);
        if (m_collaborators.proxy)
            m_collaborators.proxy->resumeProxy();
    }
}

void LessonPreviewModel::itemDidEnd(PreviewPlayer* player)
{
    if (!m_isPlaying || !m_player || m_player.get() != player)
        return;
    const double d = player->itemDuration();
    if (std::isfinite(d) && m_duration > d + 0.05) {
        startClock();
        return;
    }
    assign(m_time, m_duration, &LessonPreviewModel::timeChanged);
    pause(false);
}

} // namespace glyphory::preview
