/*
 * Queues changes to a lesson and runs them one by one from the event loop, and saves and
 * re-applies the lesson's look. Each operation waits in a deque until a single drain coroutine
 * takes it out and awaits it to its end. Saving writes the project on a worker thread, signals a
 * failure, then reads the project back and hands its look to the preview model. The controller can
 * be destroyed during a wait, so each coroutine holds a QPointer to it and checks that before
 * touching a member again.
 */
#include "studio/screens/lesson/LessonLookController.h"

#include "core/lesson/ProjectBundle.h"
#include "preview/model/LessonPreviewModel.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <variant>

namespace glyphory::studio {

namespace {

Q_LOGGING_CATEGORY(lcLook, "app.glyphory.studio.lesson")

QString sentenceOf(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

} // namespace

LessonLookController::LessonLookController(preview::LessonPreviewModel& model, QObject* parent)
    : QObject(parent)
    , m_model(model)
{ }

LessonLookController::~LessonLookController() = default;

void LessonLookController::enqueue(Operation operation)
{
    m_waiting.push_back(std::move(operation));
    // m_running is set here and not in drain, so a second enqueue before the event loop turns only
    // adds to the deque. Two drains at once would let operations overlap.
    if (m_running)
        return;
    m_running = true;
    // From the event loop: the caller goes on first, as with any queued change.
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
}

QCoro::Task<void> LessonLookController::drain()
{
    QPointer<LessonLookController> self(this);
    while (self && !m_waiting.empty()) {
        // Held in this local until the await ends: a lambda coroutine's captures live in the
        // closure, not in its frame, so destroying the closure earlier would leave the running
        // task with dangling captures.
        Operation operation = std::move(m_waiting.front());
        m_waiting.pop_front();
        m_inOperation = true;
        try {
            // Every awaited task here is named first: this compiler destroys an awaited
            // temporary twice.
            QCoro::Task<void> running = operation();
            co_await std::move(running);
        } catch (const std::exception& e) {
            // An exception leaving the loop would keep m_running true, and no later enqueue would
            // start a drain.
            qCWarning(lcLook) << "Look change failed:" << e.what();
        } catch (...) {
            qCWarning(lcLook) << "Look change failed";
        }
        if (self)
            m_inOperation = false;
    }
    if (!self)
        co_return;
    // Cleared before the signal, so a slot that enqueues from drained starts a new drain instead
    // of waiting for one that has ended.
    m_running = false;
    Q_EMIT drained();
}

QCoro::Task<void> LessonLookController::saveLook(LookChange change)
{
    QPointer<LessonLookController> self(this);
    const auto bundle = m_model.bundleURL();
    if (!bundle)
        co_return;
    // The write takes the lesson's lock and may read a big project: never on the main thread.
    QFuture<std::optional<QString>> writing
        = QtConcurrent::run([url = *bundle, change]() -> std::optional<QString> {
              try {
                  change.writeTo(ProjectBundle(url));
                  return std::nullopt;
              } catch (const std::exception& e) {
                  return sentenceOf(e);
              } catch (...) {
                  return QStringLiteral("The lesson could not be saved.");
              }
          });
    const std::optional<QString> failure = co_await writing;
    if (!self)
        co_return;
    if (failure)
        Q_EMIT writeFailed(*failure);
    // The preview shows what the lesson holds now, changed or not.
    QCoro::Task<void> reload = reloadLook();
    co_await std::move(reload);
}

QCoro::Task<void> LessonLookController::reloadLook()
{
    QPointer<LessonLookController> self(this);
    const auto bundle = m_model.bundleURL();
    if (!bundle)
        co_return;
    QFuture<std::optional<Project>> reading = QtConcurrent::run([url = *bundle]() -> std::optional<Project> {
        try {
            return ProjectBundle(url).loadProject();
        } catch (...) {
            return std::nullopt;
        }
    });
    const std::optional<Project> project = co_await reading;
    if (!self || !project)
        co_return;
    preview::ContentChange change;
    change.look.placement = project->selfiePlacement;
    change.look.stageStyle = project->stageStyle;
    change.look.aspect = project->aspect;
    change.look.tallLayout = project->tallLayout;
    change.look.tallStyle = project->tallStyle;
    change.look.cardShadow = project->cardShadow;
    change.look.inkShadow = project->inkShadow;
    // The backgrounds go as they are saved, an absent one included.
    change.look.notesBackground.emplace(project->notesBackground);
    // emplace engages the field whatever the project holds, so a background the project lacks is
    // still passed on as part of the change.
    change.look.stageBackground.emplace(project->stageBackground);
    QCoro::Task<void> apply = m_model.applyContent(std::move(change), QStringLiteral("look"));
    co_await std::move(apply);
}

} // namespace glyphory::studio
