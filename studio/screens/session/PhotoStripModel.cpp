/*
 * Mirrors the session's source list into a Qt list model. Session signals drive it: a project or
 * bundle change runs reload(), which compares the new state with the model's own copy and
 * announces just what differs, while a change of the current source refreshes the selection role.
 * The selection itself is not stored but read from the session in data(). A click goes the other
 * way, through show() into the session.
 */
#include "studio/screens/session/PhotoStripModel.h"

#include "studio/screens/session/SessionScreenText.h"

namespace glyphory {

PhotoStripModel::PhotoStripModel(SessionState& session, std::function<void()> push, QObject* parent)
    : QAbstractListModel(parent)
    , m_session(session)
    , m_push(std::move(push))
{
    connect(&m_session, &SessionState::projectChanged, this, &PhotoStripModel::reload);
    connect(&m_session, &SessionState::bundleChanged, this, &PhotoStripModel::reload);
    connect(&m_session, &SessionState::currentSourceIDChanged, this, &PhotoStripModel::currentChanged);
    // The session may already hold a lesson, for which no signal would come.
    reload();
}

int PhotoStripModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant PhotoStripModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const MediaSource& source = m_sources[static_cast<std::size_t>(index.row())];
    switch (role) {
    case SourceIdRole:
        return QString::fromStdString(source.id.toString());
    case PathRole:
        return QString::fromStdString(source.path);
    case CaptionRole:
        return source.exif ? QString::fromStdString(photoInfoCaption(*source.exif)) : QString();
    case SelectedRole:
        return m_session.currentSourceID() == source.id;
    default:
        return {};
    }
}

QHash<int, QByteArray> PhotoStripModel::roleNames() const
{
    return { { SourceIdRole, "sourceId" }, { PathRole, "path" }, { CaptionRole, "caption" },
        { SelectedRole, "selected" } };
}

QString PhotoStripModel::bundlePath() const
{
    return m_bundlePath;
}

void PhotoStripModel::show(int row)
{
    if (row < 0 || row >= count())
        return;
    // Must precede the push, which takes no row and works from the session's current source.
    m_session.setCurrentSourceID(m_sources[static_cast<std::size_t>(row)].id);
    if (m_push)
        m_push();
}

void PhotoStripModel::reload()
{
    const auto& bundle = m_session.bundle();
    const QString path = bundle ? QString::fromStdString(bundle->url().string()) : QString();
    // Handled before the comparison of sources, so a lesson with an equal source list still gets
    // its new path announced.
    if (path != m_bundlePath) {
        m_bundlePath = path;
        Q_EMIT bundlePathChanged();
    }
    std::vector<MediaSource> sources
        = m_session.project() ? m_session.project()->sources : std::vector<MediaSource> {};
    // An equal list skips the reset, which would make views rebuild their rows.
    if (sources == m_sources)
        return;
    const int before = count();
    beginResetModel();
    m_sources = std::move(sources);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

void PhotoStripModel::currentChanged()
{
    if (m_sources.empty())
        return;
    // The previously current row isn't remembered, so the whole range is refreshed; the old row
    // drops its mark as the new one gains it.
    Q_EMIT dataChanged(index(0), index(count() - 1), { SelectedRole });
}

} // namespace glyphory
