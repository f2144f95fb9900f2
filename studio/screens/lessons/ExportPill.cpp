/*
 * Turns the activity of one lesson's progress object into the pill state QML reads; follow() runs
 * on each activityChanged and right after a new object is set, and signals only when the state
 * differs.
 */
#include "studio/screens/lessons/ExportPill.h"

namespace glyphory {

ExportPill::ExportPill(QObject* parent)
    : QObject(parent)
{ }

void ExportPill::setProgress(QObject* progress)
{
    auto* lesson = qobject_cast<ExportLessonProgress*>(progress);
    if (lesson == m_progress)
        return;
    disconnect(m_connection);
    m_progress = lesson;
    if (lesson)
        m_connection = connect(lesson, &ExportLessonProgress::activityChanged, this, &ExportPill::follow);
    Q_EMIT progressChanged();
    follow();
}

void ExportPill::follow()
{
    auto next = exportPillState(m_progress ? m_progress->activity() : std::nullopt);
    if (next == m_state)
        return;
    m_state = std::move(next);
    Q_EMIT changed();
}

} // namespace glyphory
