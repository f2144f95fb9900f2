#pragma once
// The Session tab's photo strip: one row per source of the open lesson in stored order (every
// kind), with its bundle-relative path, its photo caption and whether it is the source the
// tablet shows. show() makes a row's source current, then sends it to the tablet; the ring
// follows the session's current source however it was chosen.
//
// Main thread. The session must outlive the model.

#include "studio/session/SessionState.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace glyphory {

class PhotoStripModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Session tab")
    Q_PROPERTY(QString bundlePath READ bundlePath NOTIFY bundlePathChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { SourceIdRole = Qt::UserRole + 1, PathRole, CaptionRole, SelectedRole };

    // `push` sends the session's current source to the tablet.
    PhotoStripModel(SessionState& session, std::function<void()> push, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString bundlePath() const;
    int count() const { return static_cast<int>(m_sources.size()); }

    // The row's source becomes current (on every click, also the current one), then is sent.
    Q_INVOKABLE void show(int row);

Q_SIGNALS:
    void bundlePathChanged();
    void countChanged();

private:
    void reload();
    void currentChanged();

    SessionState& m_session;
    std::function<void()> m_push;
    std::vector<MediaSource> m_sources;
    QString m_bundlePath;
};

} // namespace glyphory
