/*
 * Backs one lesson's screen: it owns the preview model, the change queue, the preview view and the
 * export card, and holds the export settings. The project is read once on a worker and seeds the
 * video-sound and sharpen switches; export stays off until then. Changes to video sound and pen
 * taps go through the controller's queue, while sharpening and output height only alter the
 * settings the next export uses. Starting an export pauses the preview, copies its format into
 * those settings and hands them to the export queue.
 */
#include "studio/screens/lesson/LessonScreen.h"

#include "core/activity/ExportActivityCenter.h"
#include "core/lesson/ProjectBundle.h"
#include "preview/model/LessonPreviewModel.h"
#include "preview/sound/PlaybackRegistry.h"
#include "studio/screens/lesson/LessonExportCard.h"
#include "studio/screens/lesson/LessonLookController.h"
#include "studio/screens/lesson/RecordedLessonPreviewModel.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <variant>

namespace glyphory::studio {

namespace {

// The screen's first export settings: a 2160-line landscape render, fast, taps removed, sharpened,
// the lesson's saved look.
MacExportOptions initialOptions()
{
    MacExportOptions o;
    o.outputHeight = 2160;
    o.orientation = RenderOrientation::landscape;
    o.fast = true;
    o.removePenTaps = true;
    o.sharpen = true;
    return o;
}

QString sentence(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The parameters are taken by value so that they live in the coroutine's frame across the wait.
// The variant holds either the project or the sentence to show, and done runs only if the screen
// still exists, since its callback uses the screen.
QCoro::Task<void> readProject(QPointer<LessonScreen> screen, std::filesystem::path url,
    std::function<void(std::variant<Project, QString>)> done)
{
    // Awaited futures and tasks are named first: this compiler destroys an awaited temporary twice.
    QFuture<std::variant<Project, QString>> reading
        = QtConcurrent::run([url]() -> std::variant<Project, QString> {
              try {
                  return ProjectBundle(url).loadProject();
              } catch (const std::exception& e) {
                  return sentence(e);
              } catch (...) {
                  return QStringLiteral("The lesson could not be read.");
              }
          });
    auto read = co_await reading;
    if (screen)
        done(std::move(read));
}

} // namespace

// Later initialisers read m_lesson, m_model and m_controller, and members are initialised in the
// order they are declared, so the class must declare those three ahead of the preview and the
// card. They use m_lesson because the lesson parameter has been moved from.
LessonScreen::LessonScreen(Collaborators c, MacLesson lesson,
    std::unique_ptr<preview::LessonPreviewModel> model, std::unique_ptr<QObject> support, QObject* parent)
    : QObject(parent)
    , m_c(c)
    , m_lesson(std::move(lesson))
    , m_support(std::move(support))
    , m_model(std::move(model))
    , m_controller(std::make_unique<LessonLookController>(*m_model))
    , m_preview(
          std::make_unique<RecordedLessonPreviewModel>(m_lesson.url, *m_model, *m_controller, c.playback))
    , m_card(std::make_unique<LessonExportCard>(
          LessonExportCard::Collaborators { c.activity, c.queue, c.revealer, c.sharing }, m_lesson.id,
          m_lesson.url))
    , m_options(initialOptions())
{
    connect(m_controller.get(), &LessonLookController::writeFailed, this, &LessonScreen::setProjectError);
    // isExportBusy and selfieDeclared are read straight from the card and the model, so the
    // signals of those two are passed on as the screen's own changed.
    connect(m_card.get(), &LessonExportCard::changed, this, &LessonScreen::changed);
    connect(m_model.get(), &preview::LessonPreviewModel::selfieDeclaredChanged, this, &LessonScreen::changed);
}

// The flag is lowered first: queued operations hold their own copy of the pointer to it, and one
// that resumes after this point sees false and leaves without using the screen.
LessonScreen::~LessonScreen()
{
    *m_alive = false;
    // Views and the queue go before the model they point at; the model before its support.
    m_card.reset();
    m_preview.reset();
    m_controller.reset();
    m_model.reset();
}

QString LessonScreen::bundlePath() const
{
    return QString::fromStdString(m_lesson.url.string());
}
QObject* LessonScreen::previewObject() const
{
    return m_preview.get();
}
QObject* LessonScreen::exportCardObject() const
{
    return m_card.get();
}
bool LessonScreen::selfieDeclared() const
{
    return m_model->selfieDeclared();
}
bool LessonScreen::isExportBusy() const
{
    return m_card->isExportBusy();
}
bool LessonScreen::canExport() const
{
    return m_projectLoaded && !tooShort();
}

// Takes sentences from a failed read, a failed video-sound write and the controller's writeFailed
// alike, the latest replacing the one before. The same sentence twice in a row signals nothing.
void LessonScreen::setProjectError(const QString& error)
{
    if (m_projectError == error)
        return;
    m_projectError = error;
    Q_EMIT changed();
}

void LessonScreen::loadProjectIfNeeded()
{
    // Does nothing once loaded or while a read is under way. A failed read leaves m_projectLoaded
    // false, so calling this again tries once more.
    if (m_projectLoaded || m_projectReading)
        return;
    m_projectReading = true;
    // Read on a worker: a big project must not hold the window.
    readProject(this, m_lesson.url, [this](std::variant<Project, QString> read) {
        m_projectReading = false;
        if (auto* error = std::get_if<QString>(&read)) {
            setProjectError(*error);
        } else {
            const Project& project = std::get<Project>(read);
            // Seeded, not chosen: nothing is written back.
            m_videoSound = m_savedVideoSound = project.videoSoundEnabled();
            // A project with no saved choice exports sharpened.
            m_options.sharpen = project.exportSharpen.value_or(true);
            m_projectLoaded = true;
            Q_EMIT changed();
        }
        // Sent after success and failure alike, once the new state is in place, so a listener must
        // check which of the two it was.
        Q_EMIT projectReadEnded();
    });
}

void LessonScreen::setVideoSound(bool value)
{
    if (m_videoSound == value)
        return;
    m_videoSound = value;
    Q_EMIT changed();
    // Before the load there is nothing to save over, and the load replaces the switch with the
    // project's own value.
    if (!m_projectLoaded)
        return;
    // The write needs only the captured path and value, so the flag is checked after the wait,
    // before the first use of this.
    m_controller->enqueue([this, alive = m_alive, url = m_lesson.url, value]() -> QCoro::Task<void> {
        LookChange change;
        change.videoSound = value;
        change.videoSoundChosen = true;
        QFuture<std::optional<QString>> writing
            = QtConcurrent::run([url, change]() -> std::optional<QString> {
                  try {
                      change.writeTo(ProjectBundle(url));
                      return std::nullopt;
                  } catch (const std::exception& e) {
                      return sentence(e);
                  } catch (...) {
                      return QStringLiteral("The lesson could not be saved.");
                  }
              });
        const std::optional<QString> failure = co_await writing;
        if (!*alive)
            co_return;
        if (failure) {
            // The switch shows what the lesson holds; the preview keeps playing it.
            setProjectError(*failure);
            // For example, with sound saved as on, a failed attempt to turn it off puts the switch
            // back to on.
            if (m_videoSound != m_savedVideoSound) {
                m_videoSound = m_savedVideoSound;
                Q_EMIT changed();
            }
            co_return;
        }
        // Recorded before the preview applies it, because the project already holds the value and
        // a later failed write must fall back to it.
        m_savedVideoSound = value;
        QCoro::Task<void> apply = m_model->setVideoSound(value);
        co_await std::move(apply);
    });
}

void LessonScreen::setRemovePenTaps(bool value)
{
    if (m_options.removePenTaps == value)
        return;
    m_options.removePenTaps = value;
    Q_EMIT changed();
    if (!m_projectLoaded)
        return;
    // Nothing is written to the project here: the queued step only tells the preview model, and
    // the export takes the choice from m_options.
    m_controller->enqueue([alive = m_alive, model = QPointer(m_model.get()), value]() -> QCoro::Task<void> {
        if (!*alive || !model)
            co_return;
        QCoro::Task<void> apply = model->setRemovePenTaps(value);
        co_await std::move(apply);
    });
}

void LessonScreen::setSharpen(bool value)
{
    if (m_options.sharpen == value)
        return;
    m_options.sharpen = value;
    Q_EMIT changed();
}

void LessonScreen::setOutputHeight(int height)
{
    // Only 1080, 1440 and 2160 are accepted; any other height leaves the current one in place
    // without a signal.
    if (m_options.outputHeight == height || (height != 1080 && height != 1440 && height != 2160))
        return;
    m_options.outputHeight = height;
    Q_EMIT changed();
}

void LessonScreen::startExport()
{
    // Without a loaded project the sharpen setting would still be the initial one, not the
    // lesson's.
    if (!canExport() || isExportBusy())
        return;
    m_model->pause(true);
    // The preview's format decides the export's; the rest of the look is the lesson's saved one.
    m_options.look.look.aspect = m_model->aspect();
    m_options.look.look.tallLayout = m_model->tallLayout();
    m_options.look.look.tallStyle = m_model->tallStyle();
    m_c.queue.exportLesson(m_lesson.url, m_options);
}

void LessonScreen::bumpSavedFeedback()
{
    // A count rather than a flag, so two bumps in a row still give two different values.
    ++m_savedFeedback;
    Q_EMIT savedFeedbackChanged();
}

void LessonScreen::leave()
{
    // The queue is left alone, so operations already waiting still run after this; only destroying
    // the screen drops them.
    m_model->stopAll();
    m_c.playback.leave(m_model->playbackOwner());
}

} // namespace glyphory::studio
