/*
 * Sets up the state the preview's jobs share and holds their common helpers for logging, selfie
 * flags, playhead limits and aspect ratios.
 */
#include "preview/model/PreviewState.h"

#include "core/support/Date.h"
#include "core/support/MainWork.h"
#include "core/support/Uuid.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/sound/PreviewLog.h"

#include <algorithm>

namespace glyphory::preview {

PreviewState::PreviewState(
    LessonPreviewModel& owner, PreviewCollaborators parts, std::function<void(const QString&)> audioLines)
    : model(owner)
    , collaborators(std::move(parts))
    , audioLog(std::move(audioLines))
    , playbackOwner(
          QStringLiteral("LessonPreview-") + QString::fromStdString(Uuid::random().toString()).toUpper())
{
    // After this choice `clock` is set either way, so jobs use it without a null check. ownClock
    // is filled only when no clock was handed in.
    if (collaborators.clock) {
        clock = collaborators.clock;
    } else {
        ownClock = std::make_unique<SystemPreviewClock>(Clock::system());
        clock = ownClock.get();
    }
    audioLoadStarted = clock->now();
}

void PreviewState::log(const QString& line, bool toAudioLog)
{
    logPreview(line.toStdString());
    Q_EMIT model.logLine(line);
    if (toAudioLog && audioLog)
        audioLog(line);
}

void PreviewState::logApply(const QString& setting, const QString& step, double start)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.logApply");
    // Seconds to milliseconds: a start 0.25 s ago is logged as 250.0ms.
    const double ms = (Date::now().unixSeconds() - start) * 1000;
    log(QStringLiteral("Apply %1: %2 %3ms").arg(setting, step, QString::number(ms, 'f', 1)), true);
}

PreviewLogSink PreviewState::audioLogSink()
{
    return PreviewLogSink(&model, [this](const QString& line) {
        Q_EMIT model.logLine(line);
        if (audioLog)
            audioLog(line);
    });
}

void PreviewState::setSelfieFlags(bool declared, bool hasVideo)
{
    // Taken before the two assigns, because selfieMissing is derived from both fields. Declared
    // going from false to true without a video turns it on and emits the signal once, after both
    // fields are settled.
    const bool missing = selfieMissing();
    assign(selfieDeclared, declared, &LessonPreviewModel::selfieDeclaredChanged);
    assign(hasSelfieVideo, hasVideo, &LessonPreviewModel::hasSelfieVideoChanged);
    if (missing != selfieMissing())
        Q_EMIT model.selfieMissingChanged();
}

double PreviewState::clampTime(double t) const
{
    // A NaN fails this test and comes back from std::min unchanged, so updateTime and seek turn
    // non-finite times away before calling.
    if (t <= 0)
        return 0;
    return std::min(t, duration);
}

QSizeF PreviewState::canvasAspect() const
{
    if (!scene)
        return QSizeF(16, 9);
    return QSizeF(double(scene->canvas().width), double(scene->canvas().height));
}

double PreviewState::frameAspect() const
{
    // The height test also keeps an empty picture from causing a division by zero. A 1280 × 720
    // picture gives about 1.78.
    if (!frame || !frame->selfie || frame->selfie->height() <= 0)
        return 16.0 / 9.0;
    return double(frame->selfie->width()) / double(frame->selfie->height());
}

} // namespace glyphory::preview
