/*
 * Turns the export queue's jobs into flat rows, one per lesson path, and serves them to views by
 * role. Each jobsChanged rebuilds the rows from scratch, and replaceRows settles whether views
 * hear of single rows or of a reset. Between two signals the model answers from its own copy.
 */
#include "core/desktop/ExportJobListModel.h"

#include "core/desktopexport/MacExportQueue.h"

namespace glyphory {

ExportJobListModel::ExportJobListModel(MacExportQueue& queue, QObject* parent)
    : RowListModel(parent)
    , m_queue(queue)
    , m_rows(read())
{
    connect(&m_queue, &MacExportQueue::jobsChanged, this, &ExportJobListModel::update);
}

std::vector<ExportJobListModel::Row> ExportJobListModel::read() const
{
    std::vector<Row> rows;
    // Fields that a state does not set keep their defaults, so a job that was running at 0.6 and
    // then fails shows fraction 0 and no eta.
    for (const auto& [path, job] : m_queue.jobs()) {
        Row row { path };
        if (std::holds_alternative<MacExportQueued>(job.value)) {
            row.stage = "queued";
        } else if (const auto* running = std::get_if<MacExportRunning>(&job.value)) {
            row.stage = "running";
            row.fraction = running->fraction;
            row.eta = running->eta;
        } else if (const auto* finished = std::get_if<MacExportFinished>(&job.value)) {
            row.stage = "finished";
            row.fraction = 1;
            row.text = finished->url.string();
        } else {
            // What is left must be MacExportFailed: std::get throws std::bad_variant_access for
            // another alternative, so a new job state needs its own branch above.
            row.stage = "failed";
            row.text = std::get<MacExportFailed>(job.value).message;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void ExportJobListModel::update()
{
    replaceRows(m_rows, read(), [](const Row& a, const Row& b) { return a.path == b.path; });
}

int ExportJobListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ExportJobListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case PathRole:
        return QString::fromStdString(row.path.string());
    case Qt::DisplayRole:
    case NameRole:
        // stem() drops the folders and only the last extension: "a/Algebra.v2.x" shows as
        // "Algebra.v2".
        return QString::fromStdString(row.path.stem().string());
    case StageRole:
        return QString::fromLatin1(row.stage.c_str());
    case FractionRole:
        return row.fraction;
    case EtaRole:
        // An invalid QVariant keeps "not known" apart from 0 seconds left.
        return row.eta ? QVariant(*row.eta) : QVariant();
    case TextRole:
        return QString::fromStdString(row.text);
    default:
        return {};
    }
}

QHash<int, QByteArray> ExportJobListModel::roleNames() const
{
    return { { PathRole, "path" }, { NameRole, "name" }, { StageRole, "stage" }, { FractionRole, "fraction" },
        { EtaRole, "eta" }, { TextRole, "text" } };
}

} // namespace glyphory
