/*
 * Bridges a preview model to QML: reads go through a guarded pointer, and the model's many signals
 * are folded into a few of its own. Visibility, window activity and the background revision all
 * feed one load task, which acts on the players at once but leaves loading to the look
 * controller's queue. Activity and revision values set before shown() are only stored, and its run
 * is the first to use them. A camera drag previews in dragMoved against a remembered starting
 * crop, and dragEnded queues the save.
 */
#include "studio/screens/lesson/RecordedLessonPreviewModel.h"

#include "preview/model/LessonPreviewModel.h"
#include "preview/sound/PlaybackRegistry.h"
#include "studio/screens/lesson/LessonLookController.h"
#include "studio/screens/lesson/RecordedPreviewMath.h"

#include <algorithm>
#include <cmath>

namespace glyphory::studio {

using preview::LessonPreviewModel;

RecordedLessonPreviewModel::RecordedLessonPreviewModel(std::filesystem::path lessonURL,
    LessonPreviewModel& model, LessonLookController& controller, preview::PlaybackRegistry& registry,
    QObject* parent)
    : QObject(parent)
    , m_url(std::move(lessonURL))
    , m_model(&model)
    , m_controller(controller)
    , m_registry(registry)
{
    for (auto signal : { &LessonPreviewModel::sceneChanged, &LessonPreviewModel::isLoadedChanged,
             &LessonPreviewModel::imageChanged, &LessonPreviewModel::proxyPlayerChanged,
             &LessonPreviewModel::loadErrorChanged, &LessonPreviewModel::durationChanged,
             &LessonPreviewModel::isPlayingChanged, &LessonPreviewModel::isApplyingChanged,
             &LessonPreviewModel::proxyProgressChanged, &LessonPreviewModel::proxyErrorChanged,
             &LessonPreviewModel::saveErrorChanged, &LessonPreviewModel::selfieMissingChanged,
             &LessonPreviewModel::selfieDeclaredChanged, &LessonPreviewModel::hasSelfieVideoChanged })
        connect(&model, signal, this, &RecordedLessonPreviewModel::changed);
    // Time has a signal of its own so that each tick re-evaluates only time and timeText, not
    // every property notified by changed().
    connect(&model, &LessonPreviewModel::timeChanged, this, &RecordedLessonPreviewModel::timeChanged);
    for (auto signal : { &LessonPreviewModel::frameChanged, &LessonPreviewModel::sceneChanged,
             &LessonPreviewModel::selfiePlacementChanged, &LessonPreviewModel::selfieShapeChanged,
             &LessonPreviewModel::selfieSizeChanged })
        connect(&model, signal, this, [this] {
            // panRect is a call with no notify signal, so a QML binding has to read this counter
            // to be evaluated again when the area moves. Only the change matters, not the number.
            ++m_frameRevision;
            Q_EMIT frameRevisionChanged();
        });
}

QObject* RecordedLessonPreviewModel::previewModel() const
{
    return m_model.data();
}
// With the model gone the canvas reads 16 by 9, so a ratio taken from the two sizes never divides
// by zero.
double RecordedLessonPreviewModel::canvasWidth() const
{
    return m_model ? m_model->canvasAspect().width() : 16;
}
double RecordedLessonPreviewModel::canvasHeight() const
{
    return m_model ? m_model->canvasAspect().height() : 9;
}
bool RecordedLessonPreviewModel::isLoaded() const
{
    return m_model && m_model->isLoaded();
}
bool RecordedLessonPreviewModel::hasPicture() const
{
    return m_model && (m_model->proxyPlayer() || !m_model->image().isNull());
}
QString RecordedLessonPreviewModel::loadError() const
{
    return m_model ? m_model->loadError() : QString();
}
bool RecordedLessonPreviewModel::emptyRecording() const
{
    // The negated comparison also counts a NaN duration as empty; `duration() <= 0` would be false
    // for it.
    return isLoaded() && !(duration() > 0);
}
double RecordedLessonPreviewModel::duration() const
{
    return m_model ? m_model->duration() : 0;
}
double RecordedLessonPreviewModel::time() const
{
    return m_model ? m_model->time() : 0;
}
QString RecordedLessonPreviewModel::timeText() const
{
    return previewTimeText(time());
}
QString RecordedLessonPreviewModel::durationText() const
{
    return previewTimeText(duration());
}
bool RecordedLessonPreviewModel::isPlaying() const
{
    return m_model && m_model->isPlaying();
}
bool RecordedLessonPreviewModel::isApplying() const
{
    return m_model && m_model->isApplying();
}
bool RecordedLessonPreviewModel::hasProxyProgress() const
{
    // Tests that a progress is present, not its value: a progress of 0 still gives true.
    return m_model && m_model->proxyProgress();
}
double RecordedLessonPreviewModel::proxyFraction() const
{
    const auto p = m_model ? m_model->proxyProgress() : std::nullopt;
    if (!p)
        return 1;
    // NaN is caught first because std::clamp has no usable answer for it. 1.7 reads 1 and -0.2
    // reads 0.
    return std::isnan(*p) ? 0 : std::clamp(*p, 0.0, 1.0);
}
QString RecordedLessonPreviewModel::proxyError() const
{
    return m_model ? m_model->proxyError() : QString();
}
QString RecordedLessonPreviewModel::saveError() const
{
    return m_model ? m_model->saveError() : QString();
}
bool RecordedLessonPreviewModel::selfieMissing() const
{
    return m_model && m_model->selfieMissing();
}
bool RecordedLessonPreviewModel::selfieDeclared() const
{
    return m_model && m_model->selfieDeclared();
}

void RecordedLessonPreviewModel::setActive(bool active)
{
    // An unchanged value must stop here, or each repeated write would queue another load or look
    // reload.
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
    if (m_shown)
        runLoadTask();
}

void RecordedLessonPreviewModel::setBackgroundRevision(int revision)
{
    if (m_revision == revision)
        return;
    m_revision = revision;
    Q_EMIT activeChanged();
    // The number itself never reaches loadDecision; a change just causes a run, which for an
    // active, loaded lesson means a look reload.
    if (m_shown)
        runLoadTask();
}

void RecordedLessonPreviewModel::shown()
{
    m_shown = true;
    runLoadTask();
}

void RecordedLessonPreviewModel::disappeared()
{
    // Cleared first, and even without a model, so later activity or revision changes start no load
    // while the view is away.
    m_shown = false;
    if (!m_model)
        return;
    m_model->stopAll();
    m_registry.leave(m_model->playbackOwner());
}

void RecordedLessonPreviewModel::runLoadTask()
{
    if (!m_model)
        return;
    const QString owner = m_model->playbackOwner();
    // The model's state is read before anything is done, since stopAll empties it. Another
    // lesson's bundle gives activate, stop and load; the same bundle, loaded, gives activate and
    // reloadLook; the same bundle not loaded gives activate and load without a stop.
    const LoadDecision d = loadDecision(m_active, m_model->bundleURL(), m_url, m_model->isLoaded());
    if (d.activate)
        m_registry.activate(owner);
    if (d.stop)
        m_model->stopAll();
    if (d.leave)
        m_registry.leave(owner);
    // Only decides and queues: what is queued runs after every change queued before it.
    switch (d.queue) {
    case LoadDecision::Queue::load:
        // The queued task may run after the model is destroyed, so it holds a QPointer and tests
        // it on starting. The coroutine reads its captures through the lambda object, which must
        // therefore live as long as they are used.
        m_controller.enqueue([model = m_model, url = m_url]() -> QCoro::Task<void> {
            if (!model)
                co_return;
            QCoro::Task<void> load = model->load(url, RenderOptions::Orientation::landscape, true);
            co_await std::move(load);
        });
        break;
    case LoadDecision::Queue::reloadLook:
        m_controller.enqueue(
            [controller = QPointer<LessonLookController>(&m_controller)]() -> QCoro::Task<void> {
                if (!controller)
                    co_return;
                QCoro::Task<void> reload = controller->reloadLook();
                co_await std::move(reload);
            });
        break;
    case LoadDecision::Queue::nothing:
        break;
    }
}

void RecordedLessonPreviewModel::toggle()
{
    if (m_model)
        m_model->toggle();
}

void RecordedLessonPreviewModel::seek(double time)
{
    if (m_model)
        m_model->seek(time);
}

void RecordedLessonPreviewModel::setScrubbing(bool scrubbing)
{
    if (m_model)
        m_model->setScrubbing(scrubbing);
}

QRectF RecordedLessonPreviewModel::panRect(double width, double height) const
{
    if (!m_model || !m_model->selfieDeclared())
        return {};
    return m_model->selfieRect(QSizeF(width, height)).value_or(QRectF());
}

void RecordedLessonPreviewModel::dragMoved(double dx, double dy, double spotWidth, double spotHeight)
{
    if (!m_model)
        return;
    // dx and dy are totals since the drag began, so every move is applied to the crop held at its
    // start. Totals of 10 and then 20 points end 20 points away; applied to the current crop they
    // would add up to 30.
    if (!m_cropStart)
        m_cropStart = m_model->selfieCrop().value_or(SelfieCrop {});
    // For example, 20 points right over a spot 200 wide, with base width 1, zoom 2 and no
    // mirroring, lowers cx by 20 / 200 / 2 = 0.05 before clamping.
    m_model->setSelfieCrop(
        draggedCrop(*m_cropStart, QSizeF(dx, dy), QSizeF(spotWidth, spotHeight), m_model->selfieBaseWindow(),
            m_model->selfieMirrored(), m_model->selfieUpsideDown()),
        false);
}

void RecordedLessonPreviewModel::dragEnded()
{
    // Reset before the model check, so the next drag always takes a fresh starting crop.
    m_cropStart.reset();
    if (!m_model)
        return;
    // The crop is read now, not inside the task, because work queued ahead may change the model's
    // crop before the save runs.
    const SelfieCrop crop = m_model->selfieCrop().value_or(SelfieCrop {});
    m_controller.enqueue([model = m_model, crop]() -> QCoro::Task<void> {
        if (model)
            model->setSelfieCrop(crop, true);
        co_return;
    });
}

} // namespace glyphory::studio
