/*
 * Presents one lesson's export to a view and passes its buttons on. Nothing derived is cached: the
 * getters work from the lesson's row, the centre's copy of it and the queue at the moment they are
 * called, and every connected signal is forwarded to the one changed() that tells a view to read
 * them again. Without a row the actions do nothing, and the file actions also need the row to be
 * done.
 */
#include "studio/screens/lesson/LessonExportCard.h"

#include "core/activity/ExportActivity.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/desktopexport/MacExportQueue.h"
#include "core/support/Uuid.h"
#include "studio/screens/exports/ExportRowsModel.h"
#include "studio/screens/exports/ExportStageLines.h"
#include "studio/screens/lesson/FileSharing.h"

#include <QVariantMap>

namespace glyphory::studio {

// The progress object is kept by address, so it has to stay where progress() returned it for as
// long as the card uses it.
LessonExportCard::LessonExportCard(
    Collaborators c, Uuid lessonID, std::filesystem::path lessonURL, QObject* parent)
    : QObject(parent)
    , m_c(c)
    , m_url(std::move(lessonURL))
    , m_progress(&c.activity.progress(lessonID))
{
    connect(m_progress, &ExportLessonProgress::activityChanged, this, &LessonExportCard::changed);
    // The status line's progress and the offered actions change without a new stage.
    connect(&m_c.activity, &ExportActivityCenter::activitiesChanged, this, &LessonExportCard::changed);
    connect(&m_c.activity, &ExportActivityCenter::cancellersChanged, this, &LessonExportCard::changed);
    connect(&m_c.activity, &ExportActivityCenter::resumersChanged, this, &LessonExportCard::changed);
    // isExportBusy() reads the queue as well, so a job that changes there must reach the view even
    // when the row stays the same.
    connect(&m_c.queue, &MacExportQueue::jobsChanged, this, &LessonExportCard::changed);
}

const std::optional<ExportActivity>& LessonExportCard::row() const
{
    // The empty static gives the returned reference something that outlives the call. The
    // reference otherwise follows the lesson's current row, so its value can change after an
    // action.
    static const std::optional<ExportActivity> none;
    return m_progress ? m_progress->activity() : none;
}

bool LessonExportCard::hasRow() const
{
    return row().has_value();
}

QString LessonExportCard::stage() const
{
    return row() ? QString::fromLatin1(exportStageWord(row()->stage)) : QString();
}

QString LessonExportCard::statusText() const
{
    if (!row())
        return {};
    // The centre's copy carries the latest same-stage progress.
    const auto live = m_c.activity.activity(row()->id);
    // When the centre has nothing under this id, the lesson's own row answers instead; lines()
    // falls back the same way.
    return QString::fromStdString((live ? *live : *row()).statusText());
}

QVariantList LessonExportCard::lines() const
{
    if (!row())
        return {};
    const auto live = m_c.activity.activity(row()->id);
    return exportStageLinesValue(exportStageLines(live ? *live : *row()));
}

QString LessonExportCard::filePath() const
{
    if (!row())
        return {};
    // Only a done row has a file. The empty string returned otherwise is what fileName() and the
    // four file actions test for.
    const auto* done = std::get_if<ExportActivity::Done>(&row()->stage);
    return done ? QString::fromStdString(done->url) : QString();
}

QString LessonExportCard::fileName() const
{
    const QString path = filePath();
    // For "/tmp/Lesson 3.mp4" this gives "Lesson 3.mp4".
    return path.isEmpty()
        ? path
        : QString::fromStdString(std::filesystem::path(path.toStdString()).filename().string());
}

bool LessonExportCard::unfinishedRow() const
{
    return row() && !row()->isFinished();
}

bool LessonExportCard::showResume() const
{
    // Resume and pause do not depend on canCancel here, unlike in ExportRowsModel; only
    // showCancel() asks for it.
    return unfinishedRow() && std::holds_alternative<ExportActivity::Paused>(row()->stage);
}

bool LessonExportCard::showPause() const
{
    return unfinishedRow() && m_c.activity.canPause(row()->id);
}

bool LessonExportCard::showCancel() const
{
    return unfinishedRow() && row()->canCancel;
}

bool LessonExportCard::isExportBusy() const
{
    if (unfinishedRow())
        return true;
    // The job is looked up by the lesson's path, and paths compare by their text, so m_url must be
    // spelled as the queue's key is. The queue still counts as busy when the lesson has no
    // unfinished row.
    const auto it = m_c.queue.jobs().find(m_url);
    return it != m_c.queue.jobs().end() && it->second.isUnfinished();
}

bool LessonExportCard::canShare() const
{
    return m_c.sharing.canShare();
}

void LessonExportCard::resume()
{
    if (!row())
        return;
    const auto& resumers = m_c.activity.resumers();
    // A missing hook and an empty one are both passed over, so calling this on a row that is not
    // paused is harmless when none is stored.
    if (const auto it = resumers.find(row()->id); it != resumers.end() && it->second) {
        const auto hook = it->second; // the hook may drop itself from the map
        hook();
    }
}

void LessonExportCard::pause()
{
    if (row())
        m_c.activity.pause(row()->id);
}

void LessonExportCard::cancel()
{
    // The centre drops the pause hook first, then runs the cancel hook when there is one.
    if (row())
        m_c.activity.cancel(row()->id);
}

void LessonExportCard::reveal()
{
    const QString path = filePath();
    if (!path.isEmpty())
        m_c.revealer.reveal(path.toStdString());
}

void LessonExportCard::share()
{
    // Whether a portal exists is not asked again here; a view uses canShare() to decide whether to
    // offer this.
    const QString path = filePath();
    if (!path.isEmpty())
        m_c.sharing.share(path.toStdString());
}

void LessonExportCard::openWith()
{
    const QString path = filePath();
    if (!path.isEmpty())
        m_c.sharing.openWith(path.toStdString());
}

void LessonExportCard::copyPath()
{
    // With no finished file the clipboard keeps what it held.
    const QString path = filePath();
    if (!path.isEmpty())
        m_c.sharing.copyPath(path.toStdString());
}

} // namespace glyphory::studio
