#pragma once
// The library's lessons as rows for views, newest first as the library lists them: id, bundle
// path, title (the lesson's own, else its date text), date text, duration, photo count, whether
// exported and whether a thumbnail is loaded, readable by role name from QML.
//
// Main thread only. A new listing resets the model; a thumbnail that arrives changes its row.

#include "core/library/MacLesson.h"

#include <QAbstractListModel>

#include <vector>

namespace glyphory {

class MacLessonLibrary;

class LessonListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        PathRole,
        TitleRole,
        DateRole,
        DurationRole, // seconds
        DurationTextRole, // "2:05"
        PhotosRole,
        ExportedRole,
        HasThumbnailRole,
    };

    explicit LessonListModel(MacLessonLibrary& library, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    MacLessonLibrary& m_library;
    std::vector<MacLesson> m_lessons; // as last told, so a reset brackets the change
};

} // namespace glyphory
