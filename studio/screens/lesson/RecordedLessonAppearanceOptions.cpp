/*
 * Shows a lesson's saved stage background and queues changes to it. Setting a screen starts load,
 * which reads the project on a worker; choose shows the new value first, then queues a save
 * followed by a second read. Both paths end in show and savedValueRead, and two counters decide
 * whether a late answer still counts. Code after a suspension touches this object only once the
 * shared alive flag has been checked.
 */
#include "studio/screens/lesson/RecordedLessonAppearanceOptions.h"

#include "core/lesson/LookChange.h"
#include "core/lesson/ProjectBundle.h"
#include "studio/screens/lesson/LessonLookController.h"
#include "studio/screens/lesson/LessonScreen.h"
#include "studio/screens/lesson/StageBackgroundPalette.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace glyphory::studio {

namespace {

// The saved background, none when the project has none or cannot be read.
QFuture<std::optional<QString>> readSaved(std::filesystem::path url)
{
    // Every exception ends here as none, so awaiting the future does not throw, and a failed read
    // looks the same as a project without a background.
    return QtConcurrent::run([url = std::move(url)]() -> std::optional<QString> {
        try {
            const auto saved = ProjectBundle(url).loadProject().stageBackground;
            if (!saved)
                return std::nullopt;
            return QString::fromStdString(*saved);
        } catch (...) {
            return std::nullopt;
        }
    });
}

} // namespace

RecordedLessonAppearanceOptions::RecordedLessonAppearanceOptions(QObject* parent)
    : QObject(parent)
{ }

// Suspended coroutines hold their own reference to the flag, so they can still read it after this
// object is gone.
RecordedLessonAppearanceOptions::~RecordedLessonAppearanceOptions()
{
    *m_alive = false;
}

LessonScreen* RecordedLessonAppearanceOptions::screen() const
{
    return m_screen;
}

void RecordedLessonAppearanceOptions::setScreen(LessonScreen* screen)
{
    if (m_screen == screen)
        return;
    m_screen = screen;
    Q_EMIT screenChanged();
    load();
}

QVariant RecordedLessonAppearanceOptions::stageBackgroundValue() const
{
    return selectionToVariant(m_stageBackground);
}

void RecordedLessonAppearanceOptions::show(std::optional<QString> value)
{
    if (m_stageBackground == value)
        return;
    m_stageBackground = std::move(value);
    Q_EMIT stageBackgroundChanged();
}

void RecordedLessonAppearanceOptions::load()
{
    if (!m_screen)
        return;
    const auto generation = ++m_loads;
    // The lambda captures nothing and takes everything as parameters: those are copied into the
    // coroutine's frame, while captures would die with the lambda when load returns.
    auto task = [](RecordedLessonAppearanceOptions* self, std::shared_ptr<bool> alive,
                    std::uint64_t generation, std::filesystem::path url) -> QCoro::Task<void> {
        // The value always arrives on a later turn of the event loop, never inside setScreen, even
        // when the worker is done before the read is awaited.
        QCoro::Task<void> nextTurn = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(nextTurn);
        // The flag is tested first because the second test reads a member through self.
        if (!*alive || generation != self->m_loads)
            co_return;
        QFuture<std::optional<QString>> reading = readSaved(std::move(url));
        std::optional<QString> saved = co_await reading;
        if (!*alive || generation != self->m_loads)
            co_return;
        self->show(std::move(saved));
        Q_EMIT self->savedValueRead();
    };
    task(this, m_alive, generation, m_screen->lesson().url);
}

void RecordedLessonAppearanceOptions::choose(const QVariant& choice)
{
    choose(selectionFromVariant(choice));
}

void RecordedLessonAppearanceOptions::choose(std::optional<QString> choice)
{
    if (!m_screen)
        return;
    show(choice);
    const auto generation = ++m_choices;
    // A choice outranks a first load still reading.
    ++m_loads;
    LookChange change;
    // Two layers of optional: the outer one is set to say that the background changes, the inner
    // one is empty when the choice is none.
    change.look.stageBackground.emplace(choice ? std::optional(choice->toStdString()) : std::nullopt);
    m_screen->controller().enqueue(
        [this, alive = m_alive, generation, change, queue = QPointer(&m_screen->controller()),
            url = m_screen->lesson().url]() -> QCoro::Task<void> {
            if (!queue)
                co_return;
            // The save runs even if this object has gone by then, as it needs only the captured
            // change and the controller.
            QCoro::Task<void> saving = queue->saveLook(change);
            co_await std::move(saving);
            if (!*alive)
                co_return;
            // What the lesson holds now, written or not.
            QFuture<std::optional<QString>> reading = readSaved(url);
            std::optional<QString> saved = co_await reading;
            if (!*alive || generation != m_choices)
                co_return;
            show(std::move(saved));
            Q_EMIT savedValueRead();
        });
}

} // namespace glyphory::studio
