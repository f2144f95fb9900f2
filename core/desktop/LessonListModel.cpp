/*
 * Serves a snapshot of the library's lessons to views by role. A new listing replaces the snapshot
 * inside a model reset, so row numbers stay valid for views until they are told. Thumbnail state
 * is not part of the snapshot: it is looked up in the library at each read and announced by a
 * signal of its own.
 */
#include "core/desktop/LessonListModel.h"

#include "core/activity/ExportActivity.h"
#include "core/library/MacLessonLibrary.h"

namespace glyphory {

LessonListModel::LessonListModel(MacLessonLibrary& library, QObject* parent)
    : QAbstractListModel(parent)
    , m_library(library)
    , m_lessons(library.lessons())
{
    connect(&m_library, &MacLessonLibrary::lessonsChanged, this, [this] {
        beginResetModel();
        m_lessons = m_library.lessons();
        endResetModel();
    });
    // The handler does not learn which thumbnail changed, so it reports the whole range, limited
    // to the one role to spare views the rest. An empty list has no first or last index to report.
    connect(&m_library, &MacLessonLibrary::thumbnailsChanged, this, [this] {
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), { HasThumbnailRole });
    });
}

int LessonListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_lessons.size());
}

QVariant LessonListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_lessons.size()))
        return {};
    const MacLesson& lesson = m_lessons[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole:
        return QString::fromStdString(lesson.id.toString());
    case PathRole:
        return QString::fromStdString(lesson.url.string());
    case Qt::DisplayRole:
    case TitleRole:
        // Only a missing custom title falls back to the date text; one that is set but empty is
        // shown as it is.
        return QString::fromStdString(lesson.customTitle.value_or(lessonDateText(lesson.createdAt)));
    case DateRole:
        return QString::fromStdString(lessonDateText(lesson.createdAt));
    case DurationRole:
        return lesson.duration;
    case DurationTextRole:
        return QString::fromStdString(lessonDurationText(lesson.duration));
    case PhotosRole:
        return lesson.photos;
    case ExportedRole:
        return lesson.exported;
    case HasThumbnailRole:
        return m_library.thumbnails().count(lesson.url) > 0;
    default:
        return {};
    }
}

QHash<int, QByteArray> LessonListModel::roleNames() const
{
    return { { IdRole, "lessonId" }, { PathRole, "path" }, { TitleRole, "title" }, { DateRole, "dateText" },
        { DurationRole, "duration" }, { DurationTextRole, "durationText" }, { PhotosRole, "photos" },
        { ExportedRole, "exported" }, { HasThumbnailRole, "hasThumbnail" } };
}

} // namespace glyphory
