/*
 * Keeps a flat copy of the activity center's list and serves it to views by role. The copy is
 * taken at construction and again on activitiesChanged, when replaceRows compares it with the
 * stored rows and announces the difference. rowCount() and data() answer from the stored copy, not
 * from the center, so views see a change only once it is announced.
 */
#include "core/desktop/ActivityListModel.h"

#include "core/activity/ExportActivityCenter.h"

namespace glyphory {

namespace {

// The variant's index picks the word, so the table must follow the order of Stage's alternatives:
// index 0 gives "receiving", index 6 "queued". A new alternative needs its word at the same
// position.
const char* stageWord(const ExportActivity::Stage& stage)
{
    static constexpr const char* words[]
        = { "receiving", "rendering", "sending", "paused", "done", "failed", "queued" };
    return words[stage.index()];
}

} // namespace

ActivityListModel::ActivityListModel(ExportActivityCenter& activity, QObject* parent)
    : RowListModel(parent)
    , m_activity(activity)
    , m_rows(read())
{
    connect(&m_activity, &ExportActivityCenter::activitiesChanged, this, &ActivityListModel::update);
}

std::vector<ActivityListModel::Row> ActivityListModel::read() const
{
    std::vector<Row> rows;
    rows.reserve(m_activity.activities().size());
    for (const ExportActivity& a : m_activity.activities())
        rows.push_back({ a.id, a.title, stageWord(a.stage), a.fraction(), a.stageFraction(), a.statusText(),
            a.canCancel, a.isFinished() });
    return rows;
}

void ActivityListModel::update()
{
    // Ids in order decide what is told: a fraction going from 0.4 to 0.5 under unchanged ids
    // reports that one row, while an added, removed or moved id resets the model.
    replaceRows(m_rows, read(), [](const Row& a, const Row& b) { return a.id == b.id; });
}

int ActivityListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ActivityListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole:
        return QString::fromStdString(row.id);
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromStdString(row.title);
    case StageRole:
        return QString::fromLatin1(row.stage.c_str());
    case FractionRole:
        return row.fraction;
    case StageFractionRole:
        return row.stageFraction;
    case StatusRole:
        return QString::fromStdString(row.status);
    case CanCancelRole:
        return row.canCancel;
    case FinishedRole:
        return row.finished;
    default:
        return {};
    }
}

QHash<int, QByteArray> ActivityListModel::roleNames() const
{
    return { { IdRole, "rowId" }, { TitleRole, "title" }, { StageRole, "stage" },
        { FractionRole, "fraction" }, { StageFractionRole, "stageFraction" }, { StatusRole, "status" },
        { CanCancelRole, "canCancel" }, { FinishedRole, "finished" } };
}

} // namespace glyphory
