/*
 * Keeps a snapshot of the activity centre's list for a view and sends the row buttons back to the
 * centre. Each connected signal runs update(), which takes a fresh snapshot with read() and hands
 * it to replaceRows() together with the old one; data() then answers from the snapshot and does
 * not ask the centre. The actions leave the snapshot alone and only call the centre or a handler
 * stored there, so a view sees their effect once the centre signals a change.
 */
#include "studio/screens/exports/ExportRowsModel.h"

#include "core/activity/ExportActivityCenter.h"

#include <QVariantMap>

namespace glyphory {

namespace {

QString statusWord(ExportStageLine::Status s)
{
    // There is no default case, so a compiler can warn when a status is added. Running breaks out
    // to the last return, which also gives every path a value.
    switch (s) {
    case ExportStageLine::Status::failed:
        return QStringLiteral("failed");
    case ExportStageLine::Status::paused:
        return QStringLiteral("paused");
    case ExportStageLine::Status::done:
        return QStringLiteral("done");
    case ExportStageLine::Status::waiting:
        return QStringLiteral("waiting");
    case ExportStageLine::Status::running:
        break;
    }
    return QStringLiteral("running");
}

} // namespace

QVariantList exportStageLinesValue(const std::vector<ExportStageLine>& lines)
{
    QVariantList list;
    // The keys are what a view looks up by name, so a rename here has to be made there too. The
    // status goes out as a word, which leaves the order of the enum free to change.
    for (const ExportStageLine& l : lines)
        list.push_back(QVariantMap { { QStringLiteral("index"), l.index },
            { QStringLiteral("title"), QString::fromStdString(l.title) },
            { QStringLiteral("symbol"), QString::fromStdString(l.symbol) },
            { QStringLiteral("complete"), l.complete }, { QStringLiteral("waiting"), l.waiting },
            { QStringLiteral("barFraction"), l.barFraction },
            { QStringLiteral("status"), statusWord(l.status) },
            { QStringLiteral("statusText"), QString::fromStdString(l.statusText) },
            { QStringLiteral("percent"), l.percent } });
    return list;
}

const char* exportStageWord(const ExportActivity::Stage& stage)
{
    // The words stand in the order of the variant's alternatives, because index() picks one by
    // position: 0 gives "receiving", 3 "paused", 6 "queued". Adding or moving an alternative needs
    // the same change here.
    static constexpr const char* words[]
        = { "receiving", "rendering", "sending", "paused", "done", "failed", "queued" };
    return words[stage.index()];
}

// The first snapshot is read in the initialiser list, which works because m_activity is declared
// before m_rows and so is bound before read() uses it.
ExportRowsModel::ExportRowsModel(ExportActivityCenter& activity, QObject* parent)
    : RowListModel(parent)
    , m_activity(activity)
    , m_rows(read())
    , m_hasFinished(!activity.finishedActivities().empty())
{
    connect(&m_activity, &ExportActivityCenter::activitiesChanged, this, &ExportRowsModel::update);
    // The offered actions follow the stored handlers too.
    connect(&m_activity, &ExportActivityCenter::cancellersChanged, this, &ExportRowsModel::update);
    connect(&m_activity, &ExportActivityCenter::resumersChanged, this, &ExportRowsModel::update);
}

std::vector<ExportRowsModel::Row> ExportRowsModel::read() const
{
    std::vector<Row> rows;
    rows.reserve(m_activity.activities().size());
    for (const ExportActivity& a : m_activity.activities()) {
        Row row;
        row.id = a.id;
        row.title = a.title;
        row.fromTablet = a.source == ExportActivity::Source::iPad;
        row.stage = exportStageWord(a.stage);
        const bool failed = std::holds_alternative<ExportActivity::Failed>(a.stage);
        const bool done = std::holds_alternative<ExportActivity::Done>(a.stage);
        const bool paused = std::holds_alternative<ExportActivity::Paused>(a.stage);
        // A failed row's message reaches the view through its stage lines instead, as the status
        // text of the line where it stopped.
        if (a.detail && !failed)
            row.detail = *a.detail;
        row.lines = exportStageLines(a);
        // Resume, pause and cancel all need an unfinished row that may be cancelled; reveal and
        // dismiss follow the stage alone. A paused row with canCancel false therefore shows no
        // resume button.
        const bool controllable = !a.isFinished() && a.canCancel;
        row.showReveal = done;
        row.showResume = controllable && paused;
        row.showPause = controllable && m_activity.canPause(a.id);
        row.showCancel = controllable;
        row.showDismiss = done || failed;
        rows.push_back(std::move(row));
    }
    return rows;
}

void ExportRowsModel::update()
{
    // Rows are matched by id alone, so a row whose progress moved still counts as the same row
    // with new content.
    replaceRows(m_rows, read(), [](const Row& a, const Row& b) { return a.id == b.id; });
    const bool finished = !m_activity.finishedActivities().empty();
    // The flag is stored before the signal, so a slot that reads hasFinished() gets the new value.
    // Going from one finished row to two emits nothing.
    if (finished != m_hasFinished) {
        m_hasFinished = finished;
        Q_EMIT hasFinishedChanged();
    }
}

int ExportRowsModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is one of the rows, and rows of a flat list have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ExportRowsModel::data(const QModelIndex& index, int role) const
{
    // A valid index has no negative row, so only the upper bound is left to check before the cast.
    if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size()))
        return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole:
        return QString::fromStdString(row.id);
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromStdString(row.title);
    case SourceRole:
        return row.fromTablet ? QStringLiteral("iPad") : QStringLiteral("mac");
    case StageRole:
        // The stage words are plain ASCII, so Latin-1 reads them unchanged; titles and details can
        // hold other text and go through UTF-8.
        return QString::fromLatin1(row.stage.c_str());
    case DetailRole:
        return QString::fromStdString(row.detail);
    case LinesRole:
        return exportStageLinesValue(row.lines);
    case ShowRevealRole:
        return row.showReveal;
    case ShowResumeRole:
        return row.showResume;
    case ShowPauseRole:
        return row.showPause;
    case ShowCancelRole:
        return row.showCancel;
    case ShowDismissRole:
        return row.showDismiss;
    default:
        return {};
    }
}

QHash<int, QByteArray> ExportRowsModel::roleNames() const
{
    // These names replace the base class's set, so Qt::DisplayRole has no name in a QML delegate
    // although data() answers it. The id is called "rowId" because id is a reserved word in QML.
    return { { IdRole, "rowId" }, { TitleRole, "title" }, { SourceRole, "source" }, { StageRole, "stage" },
        { DetailRole, "detail" }, { LinesRole, "lines" }, { ShowRevealRole, "showReveal" },
        { ShowResumeRole, "showResume" }, { ShowPauseRole, "showPause" }, { ShowCancelRole, "showCancel" },
        { ShowDismissRole, "showDismiss" } };
}

void ExportRowsModel::reveal(const QString& id)
{
    if (const auto row = m_activity.activity(id.toStdString()))
        m_activity.revealInFinder(*row);
}

void ExportRowsModel::resume(const QString& id)
{
    // Copied first: the handler may change the map it lives in.
    const auto& resumers = m_activity.resumers();
    // An id without a handler and a handler that is empty both end here quietly.
    if (const auto it = resumers.find(id.toStdString()); it != resumers.end()) {
        const auto handler = it->second;
        if (handler)
            handler();
    }
}

void ExportRowsModel::pause(const QString& id)
{
    m_activity.pause(id.toStdString());
}

void ExportRowsModel::cancel(const QString& id)
{
    // The show flags are not consulted here, nor in pause() and dismiss(): they only steer what a
    // view offers, and the centre decides what the id leads to.
    m_activity.cancel(id.toStdString());
}

void ExportRowsModel::dismiss(const QString& id)
{
    m_activity.dismiss(id.toStdString());
}

void ExportRowsModel::clearFinished()
{
    m_activity.clearFinished();
}

} // namespace glyphory
