/*
 * Turns the playhead position into an engine submission and routes the answer back into the shared
 * preview state. request() gives up early when no live frame can be shown; otherwise the engine
 * answers later through frameReady() or through the abandon callback. Both callbacks test a
 * guarded model pointer before touching anything, because the answer may come after the model is
 * gone.
 */
#include "preview/model/PreviewFrameRequests.h"

#include "core/support/Date.h"
#include "core/support/MainWork.h"
#include "preview/model/LessonPreviewModel.h"

#include <QPointer>

namespace glyphory::preview {

void PreviewFrameRequests::request(std::optional<PreviewQuality> quality, std::optional<QString> reason)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.requestFrame");
    const bool apply = reason.has_value();
    const std::uint64_t applyGeneration = m_applyGeneration;
    QPointer<LessonPreviewModel> self(&s.model);
    // An apply's frame that is never rendered must not leave isApplying set.
    auto abandon = [this, self, apply, applyGeneration] {
        if (self && apply && m_applyGeneration == applyGeneration)
            s.assign(s.isApplying, false, &LessonPreviewModel::isApplyingChanged);
    };
    // A proxy player takes the place of single frames. The negated comparison also turns away a
    // duration that is not a number.
    if (s.proxyPlayer || !s.scene || !(s.duration > 0) || !s.engine || !s.engine->isReady()) {
        abandon();
        return;
    }
    std::optional<double> start;
    if (reason)
        start = Date::now().unixSeconds();
    // An explicit quality wins: the look editor asks for full even during playback, while a load
    // leaves the choice to the transport's state.
    const PreviewQuality q
        = quality.value_or(s.isScrubbing || s.isPlaying ? PreviewQuality::scrub : PreviewQuality::full);
    s.engine->submit(
        s.clampTime(s.time), s.selfiePlacement, q,
        [this, self, reason = std::move(reason), start](std::optional<PreviewFrame> result) {
            if (self)
                frameReady(std::move(result), reason, start);
        },
        [abandon] { abandon(); });
}

void PreviewFrameRequests::frameReady(
    std::optional<PreviewFrame> result, std::optional<QString> reason, std::optional<double> start)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.frameReady");
    s.assign(s.isApplying, false, &LessonPreviewModel::isApplyingChanged);
    if (reason && start)
        s.logApply(*reason, QStringLiteral("single-frame render"), *start);
    if (!result) {
        s.assign(s.proxyError, QStringLiteral("Preview couldn't be prepared — using live preview"),
            &LessonPreviewModel::proxyErrorChanged);
        return;
    }
    s.assign(s.image, result->image, &LessonPreviewModel::imageChanged);
    const bool first = !m_reportedFirstFrame;
    if (first) {
        m_reportedFirstFrame = true;
        s.log(QStringLiteral("Preview first frame %1 ms")
                  .arg(QString::number((s.clock->now() - s.audioLoadStarted) * 1000, 'f', 1)),
            true);
    }
    reportSource(QStringLiteral("live"));
    PreviewProxyControl* proxy = s.collaborators.proxy;
    // Only the first frame after restartReports() gets here with `first` set; after a look change
    // the look editor starts the proxy movie itself.
    if (first && !s.proxyPlayer && proxy && !proxy->isProxyRunning())
        proxy->startProxy();
    s.frame = std::move(result->frame);
    Q_EMIT s.model.frameChanged();
}

void PreviewFrameRequests::reportSource(const QString& source)
{
    const MainWork::Scope section = MainWork::enter("LessonPreviewModel.reportFrameSource");
    if (m_reportedFrameSource == source)
        return;
    m_reportedFrameSource = source;
    s.log(QStringLiteral("Preview frame source=") + source, true);
}

void PreviewFrameRequests::markApplying()
{
    // Lets a late abandon recognise its own apply: a frame requested at count 4 and dropped after
    // the count reached 5 leaves isApplying to the newer apply.
    ++m_applyGeneration;
    s.assign(s.isApplying, true, &LessonPreviewModel::isApplyingChanged);
}

void PreviewFrameRequests::restartReports()
{
    m_reportedFirstFrame = false;
    m_reportedFrameSource.reset();
}

} // namespace glyphory::preview
