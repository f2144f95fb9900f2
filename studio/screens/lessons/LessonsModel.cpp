/*
 * Presents the library's lessons as list rows and carries out the tab's actions. m_rows is a copy
 * of the library's listing that follow() brings into line on lessonsChanged, while stills and
 * camera answers sit in maps keyed by bundle path and reach data() by lookup. Actions take a
 * lesson id and resolve it against the library with find(); rename, Trash and card loading then
 * run as coroutines on a copied lesson. After each wait they check m_alive before touching the
 * model again.
 */
#include "studio/screens/lessons/LessonsModel.h"

#include "core/activity/DesktopIntegration.h"
#include "core/activity/ExportActivityCenter.h"
#include "core/lesson/ProjectBundle.h"
#include "core/support/FileNames.h"
#include "studio/screens/lessons/LessonTexts.h"

#include <QCoroFuture>
#include <QLoggingCategory>
#include <QQmlEngine>
#include <QtConcurrent>

#include <set>

namespace glyphory {

namespace fs = std::filesystem;

Q_LOGGING_CATEGORY(lcLessonsTab, "app.glyphory.studio.mac.library")

LessonsModel::LessonsModel(Collaborators collaborators, QObject* parent)
    : QAbstractListModel(parent)
    , m_c(std::move(collaborators))
{
    if (!m_c.thumbnails)
        m_c.thumbnails = std::make_shared<ThumbnailGIFCache>(std::make_shared<LessonThumbnailImages>());
    m_images = m_c.thumbnails->sharedImages();
    // Both are handed to QML without a parent; they belong to the application, never to its GC.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(m_c.thumbnails.get(), QQmlEngine::CppOwnership);
    // The rows must be filled before the first followThumbnails() and before the signals are
    // connected: from here on follow() compares this copy with the library's listing.
    m_rows = m_c.library.lessons();
    followThumbnails();
    connect(&m_c.library, &MacLessonLibrary::lessonsChanged, this, &LessonsModel::follow);
    connect(&m_c.library, &MacLessonLibrary::thumbnailsChanged, this, &LessonsModel::followThumbnails);
    connect(&m_c.library, &MacLessonLibrary::lastErrorChanged, this, &LessonsModel::errorTextChanged);
    connect(&m_c.activity, &ExportActivityCenter::activeLessonIDsChanged, this,
        &LessonsModel::blocksMayHaveChanged);
}

// A coroutine may still be suspended when the model goes. Each holds its own reference to this
// flag, reads false on resuming and returns without using the model.
LessonsModel::~LessonsModel()
{
    *m_alive = false;
    // The image table is shared and can outlive the model, so the model takes its own entries out.
    for (const auto& [url, still] : m_stills)
        m_images->drop(still.url);
}

int LessonsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant LessonsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return {};
    const MacLesson& lesson = m_rows[std::size_t(index.row())];
    switch (role) {
    case IdRole:
        return QString::fromStdString(lesson.id.toString());
    case PathRole:
        return QString::fromStdString(lesson.url.string());
    case TitleRole:
        return QString::fromStdString(lessonDisplayTitle(lesson));
    case SummaryRole:
        return QString::fromStdString(lessonSummaryText(lesson.duration, lesson.photos));
    case BadgeRole:
        return int(lessonBadge(lesson.duration, lesson.exported));
    case ExportableRole:
        return lessonExportable(lesson.duration);
    case TrashReasonRole:
        // Worked out at each read from the session as it is now, so views learn of a change only
        // through the dataChanged that blocksMayHaveChanged() emits.
        return QString::fromStdString(
            m_c.library.trashBlockReason(lesson, m_c.session.view()).value_or(std::string()));
    case WebcamRole: {
        // Only cardTask() fills this map, so a lesson reads -1 until its card has been shown and
        // its project read.
        const auto it = m_webcam.find(lesson.url);
        return it == m_webcam.end() ? -1 : int(it->second);
    }
    case FallbackRole: {
        const auto it = m_stills.find(lesson.url);
        return it == m_stills.end() ? QString() : it->second.url;
    }
    case CreatedAtRole:
        return lesson.createdAt.secondsSinceReferenceDate;
    default:
        return {};
    }
}

QHash<int, QByteArray> LessonsModel::roleNames() const
{
    return {
        { IdRole, "lessonId" },
        { PathRole, "path" },
        { TitleRole, "title" },
        { SummaryRole, "summary" },
        { BadgeRole, "badge" },
        { ExportableRole, "exportable" },
        { TrashReasonRole, "trashReason" },
        { WebcamRole, "webcam" },
        { FallbackRole, "fallback" },
        { CreatedAtRole, "createdAt" },
    };
}

QString LessonsModel::errorText() const
{
    // A Trash failure hides an open failure, and either hides the library's error. Each of the
    // first two stays until its own setter replaces or clears it.
    if (m_ownError)
        return QString::fromStdString(*m_ownError);
    if (m_openError)
        return QString::fromStdString(*m_openError);
    return m_c.library.lastErrorText();
}

void LessonsModel::shown()
{
    // pausePlayback and showPreview may be left unset and are tested first; session.view and
    // session.open are called untested, so they must be supplied.
    if (m_c.pausePlayback)
        m_c.pausePlayback();
    m_c.library.requestScan();
}

void LessonsModel::open(const QString& id)
{
    const MacLesson* lesson = find(id);
    if (!lesson)
        return;
    // Copied because find() returns a pointer into the library's list, which need not stay valid
    // through what open() sets off.
    const fs::path url = lesson->url;
    m_c.session.open(url);
    // Opening can be refused or put off (while a recording stops): only a lesson the session
    // really has open is shown in Preview; otherwise its reason stays on this tab.
    const SessionView now = m_c.session.view();
    if (now.bundle && standardizedPath(*now.bundle) == standardizedPath(url)) {
        setOpenError(std::nullopt);
        if (m_c.showPreview)
            m_c.showPreview();
        return;
    }
    // When the session gives no reason, this clears the message of an earlier attempt.
    setOpenError(m_c.session.lastError ? m_c.session.lastError() : std::nullopt);
}

void LessonsModel::reveal(const QString& id)
{
    if (const MacLesson* lesson = find(id))
        m_c.revealer.reveal(lesson->url.string());
}

QString LessonsModel::displayTitle(const QString& id) const
{
    const MacLesson* lesson = find(id);
    return lesson ? QString::fromStdString(lessonDisplayTitle(*lesson)) : QString();
}

QString LessonsModel::trashBlockReason(const QString& id) const
{
    const MacLesson* lesson = find(id);
    if (!lesson)
        return {};
    return QString::fromStdString(
        m_c.library.trashBlockReason(*lesson, m_c.session.view()).value_or(std::string()));
}

void LessonsModel::commitRename(const QString& id, const QString& text)
{
    const MacLesson* lesson = find(id);
    if (m_savingTitle || !lesson)
        return;
    // Raised before the task starts and lowered at its end, so a second commit in between is
    // ignored.
    m_savingTitle = true;
    Q_EMIT savingTitleChanged();
    (void)renameTask(*lesson, text.toStdString());
}

// The caller discards the task and the coroutine runs on by itself, so lesson and text are taken
// by value to last through each suspension.
QCoro::Task<void> LessonsModel::renameTask(MacLesson lesson, std::string text)
{
    auto alive = m_alive;
    // Every awaited task and future is held in a local first: g++ 12 destroys a temporary
    // awaited inside a coroutine twice.
    auto renaming = m_c.library.rename(lesson, text);
    co_await renaming;
    if (!*alive)
        co_return;
    // The session's in-memory project would otherwise write the old title back at its next save.
    const SessionView session = m_c.session.view();
    // The open project is retitled only when the library reports no error and the session's bundle
    // is this very lesson; another open lesson must not receive the title.
    if (!m_c.library.lastError() && session.bundle && m_c.session.retitleOpenLesson
        && standardizedPath(*session.bundle) == standardizedPath(lesson.url)) {
        // A text of blanks only trims to empty and is passed on as no title at all, the case in
        // which lessonDisplayTitle() shows the date.
        const std::string title = trimmedWhiteSpace(text);
        try {
            auto retitling = m_c.session.retitleOpenLesson(
                title.empty() ? std::nullopt : std::optional(title), lesson.url);
            co_await retitling;
        } catch (const std::exception& e) {
            // A failure here is only logged. Execution goes on, so savingTitle is still lowered
            // and the next rename can start.
            qCCritical(lcLessonsTab, "Rename failed reason=%s", e.what());
        }
        if (!*alive)
            co_return;
    }
    m_savingTitle = false;
    Q_EMIT savingTitleChanged();
}

void LessonsModel::moveToTrash(const QString& id)
{
    if (const MacLesson* lesson = find(id))
        (void)trashTask(*lesson);
}

QCoro::Task<void> LessonsModel::trashTask(MacLesson lesson)
{
    auto alive = m_alive;
    std::optional<std::string> failure;
    try {
        auto moving = m_c.library.moveToTrash(lesson, m_c.session.view());
        co_await moving;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!*alive)
        co_return;
    if (failure)
        qCCritical(lcLessonsTab, "Move to Trash failed reason=%s", failure->c_str());
    // Success passes an empty optional, which clears the error of an earlier failed move.
    setOwnError(failure);
}

void LessonsModel::cardShown(const QString& id)
{
    if (const MacLesson* lesson = find(id))
        (void)cardTask(*lesson);
}

QCoro::Task<void> LessonsModel::cardTask(MacLesson lesson)
{
    auto alive = m_alive;
    // The result is not used here; stills reach the rows through followThumbnails().
    auto still = m_c.library.thumbnail(lesson);
    co_await still;
    // A known camera answer is kept and the project is not read again when the card returns to
    // view.
    if (!*alive || m_webcam.contains(lesson.url))
        co_return;
    const fs::path url = lesson.url;
    // Reads the project on a pool thread to keep the main thread free. The lambda captures only a
    // copy of the path, so it touches neither the model nor the library.
    auto reading = QtConcurrent::run([url]() -> std::optional<bool> {
        try {
            return ProjectBundle(url).loadProject().videoPath.has_value();
        } catch (const std::exception&) {
            return std::nullopt; // unreadable: neither line nor error
        }
    });
    const auto webcam = co_await reading;
    // An unreadable project leaves no entry, so the role stays -1 and the next showing of the card
    // tries again.
    if (!*alive || !webcam)
        co_return;
    // If the lesson has gone meanwhile, changedRow() finds no row and the next follow() removes
    // this entry.
    m_webcam[url] = *webcam;
    changedRow(url, WebcamRole);
}

QObject* LessonsModel::progress(const QString& id) const
{
    const auto uuid = Uuid::parse(id.toStdString());
    if (!uuid)
        return nullptr;
    QObject* progress = &m_c.activity.progress(*uuid);
    // The centre owns it: QML must never collect what an invokable hands out.
    QQmlEngine::setObjectOwnership(progress, QQmlEngine::CppOwnership);
    return progress;
}

void LessonsModel::sessionChanged()
{
    blocksMayHaveChanged();
}

void LessonsModel::blocksMayHaveChanged()
{
    // A QML binding that calls trashBlockReason() can also read this counter, so that it is
    // evaluated again when the answer may differ.
    ++m_blocksRevision;
    Q_EMIT blocksChanged();
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), { TrashReasonRole });
}

// Turns the old rows into the new listing by single removals, moves, inserts and updates, matched
// by id, so views keep the cards that stay. With rows A B C and a listing of C A D, B is removed,
// C moves from row 1 to row 0, A already fits, and D is inserted at row 2. Ids must be unique in
// the listing for the two to end up equal.
void LessonsModel::follow()
{
    const auto& next = m_c.library.lessons();
    const bool wasEmpty = m_rows.empty();
    std::set<Uuid> kept;
    for (const auto& l : next)
        kept.insert(l.id);
    // Rows that went, from the back so the indices stay right.
    for (int row = int(m_rows.size()) - 1; row >= 0; --row) {
        if (kept.contains(m_rows[std::size_t(row)].id))
            continue;
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    }
    // Then each place in the new order: the same lesson, one from further down, or a new one.
    for (int row = 0; row < int(next.size()); ++row) {
        const MacLesson& want = next[std::size_t(row)];
        if (row < int(m_rows.size()) && m_rows[std::size_t(row)].id == want.id) {
            if (!(m_rows[std::size_t(row)] == want)) {
                m_rows[std::size_t(row)] = want;
                Q_EMIT dataChanged(index(row), index(row));
            }
            continue;
        }
        int from = -1;
        // Rows above this one are already settled, so the search starts below it.
        for (int i = row + 1; i < int(m_rows.size()); ++i) {
            if (m_rows[std::size_t(i)].id == want.id) {
                from = i;
                break;
            }
        }
        if (from >= 0) {
            // The source is always below the target, so the target row needs none of the offset Qt
            // asks for when a row moves down.
            beginMoveRows({}, from, from, {}, row);
            const MacLesson moved = m_rows[std::size_t(from)];
            m_rows.erase(m_rows.begin() + from);
            m_rows.insert(m_rows.begin() + row, moved);
            endMoveRows();
            if (!(m_rows[std::size_t(row)] == want)) {
                m_rows[std::size_t(row)] = want;
                Q_EMIT dataChanged(index(row), index(row));
            }
        } else {
            beginInsertRows({}, row, row);
            m_rows.insert(m_rows.begin() + row, want);
            endInsertRows();
        }
    }
    // Answers are keyed by path: a lesson at a new path starts as unknown, and a later bundle at
    // an old path does not inherit the answer once it has been dropped here.
    std::set<fs::path> urls;
    for (const auto& l : m_rows)
        urls.insert(l.url);
    std::erase_if(m_webcam, [&](const auto& e) { return !urls.contains(e.first); });
    if (wasEmpty != m_rows.empty())
        Q_EMIT emptyChanged();
    Q_EMIT libraryChanged();
}

// The first pass forgets stills the library no longer has, the second adds new or changed ones. A
// still whose lesson has no row yet is stored without a signal; the row finds it once inserted.
void LessonsModel::followThumbnails()
{
    const auto& stills = m_c.library.thumbnails();
    for (auto it = m_stills.begin(); it != m_stills.end();) {
        if (stills.contains(it->first)) {
            ++it;
            continue;
        }
        m_images->drop(it->second.url);
        // Copied before the erase, which destroys the key the iterator points to.
        const fs::path url = it->first;
        it = m_stills.erase(it);
        changedRow(url, FallbackRole);
    }
    for (const auto& [url, image] : stills) {
        auto& still = m_stills[url];
        // The cache key tells whether the picture changed. An entry just created by the lookup has
        // an empty URL and so always goes on to be stored.
        if (!still.url.isEmpty() && still.imageKey == image.cacheKey())
            continue;
        m_images->drop(still.url);
        // put() gives a new URL, which is what makes QML load the changed picture.
        still = { image.cacheKey(), m_images->put(image) };
        changedRow(url, FallbackRole);
    }
}

// Searches the library's current list, not m_rows. The pointer holds only while that list is
// unchanged, so anything that waits must copy the lesson first.
const MacLesson* LessonsModel::find(const QString& id) const
{
    const auto uuid = Uuid::parse(id.toStdString());
    if (!uuid)
        return nullptr;
    for (const auto& l : m_c.library.lessons()) {
        if (l.id == *uuid)
            return &l;
    }
    return nullptr;
}

int LessonsModel::rowOf(const fs::path& url) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].url == url)
            return int(i);
    }
    return -1;
}

void LessonsModel::changedRow(const fs::path& url, int role)
{
    const int row = rowOf(url);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row), { role });
}

void LessonsModel::setOwnError(std::optional<std::string> text)
{
    if (text == m_ownError)
        return;
    m_ownError = std::move(text);
    Q_EMIT errorTextChanged();
}

void LessonsModel::setOpenError(std::optional<std::string> text)
{
    if (text == m_openError)
        return;
    m_openError = std::move(text);
    // Sent even while a Trash failure hides this text; errorText() then reads the same as before.
    Q_EMIT errorTextChanged();
}

} // namespace glyphory
