#pragma once
// One lesson screen's queue of changes to its lesson: look tiles, the video-sound and pen-tap
// switches, the preview's loads and the end of a camera drag all go through enqueue, so they run
// one at a time in the order they were made, each starting only once the one before it has
// finished, its waits included. Nothing is cancelled, skipped or bounded.
//
// saveLook writes a change into "project.json" and then always re-applies the saved look;
// reloadLook re-applies it alone. Both read and write the project on a worker that the running
// operation awaits, so the order holds and the window keeps drawing meanwhile. A failed write
// is reported through writeFailed (its sentence) rather than dropped.
//
// Main thread only. The model must outlive the controller. Destroying the controller drops the
// operations still waiting; one already running finishes without touching the controller again.

#include "core/lesson/LookChange.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace glyphory::preview {
class LessonPreviewModel;
}

namespace glyphory::studio {

class LessonLookController final : public QObject {
    Q_OBJECT

public:
    // An operation handles its own failures; one that throws anyway is logged and the queue
    // goes on.
    using Operation = std::function<QCoro::Task<void>()>;

    explicit LessonLookController(preview::LessonPreviewModel& model, QObject* parent = nullptr);
    ~LessonLookController() override;

    preview::LessonPreviewModel& model() const { return m_model; }

    // Returns at once; `operation` starts from the event loop after every earlier one ended.
    void enqueue(Operation operation);
    // Operations queued and not yet finished (the running one included).
    std::size_t pending() const { return m_waiting.size() + (m_inOperation ? 1 : 0); }

    // Writes `change` into the loaded lesson, then re-applies its saved look, whether the write
    // worked or not. Without a loaded lesson nothing is written or applied.
    QCoro::Task<void> saveLook(LookChange change);
    // Applies the look saved in the loaded lesson's project; gives up quietly without a lesson
    // or when the project cannot be read.
    QCoro::Task<void> reloadLook();

Q_SIGNALS:
    // A look write failed; `sentence` says why.
    void writeFailed(const QString& sentence);
    // The last queued operation has finished.
    void drained();

private:
    QCoro::Task<void> drain();

    preview::LessonPreviewModel& m_model;
    std::deque<Operation> m_waiting;
    bool m_running = false; // the drain is under way
    bool m_inOperation = false; // an operation has started and not yet ended
};

} // namespace glyphory::studio
