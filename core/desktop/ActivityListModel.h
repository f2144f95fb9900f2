#pragma once
// The activity list as rows for views: one row per upload, render or transfer, in the list's
// order, with its title, stage word, fraction and status text readable by role name from QML.
//
// Main thread only. A change that keeps the rows (progress, a stage) is told as dataChanged of
// the rows that differ; rows coming or going reset the model.

#include "core/desktop/RowListModel.h"

#include <string>
#include <vector>

namespace glyphory {

class ExportActivityCenter;

class ActivityListModel final : public RowListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        StageRole, // "queued", "receiving", "rendering", "sending", "paused", "done", "failed"
        FractionRole, // what the progress bar shows (calibrated over the stages), 0…1
        StageFractionRole, // the current stage's own fraction, 0…1
        StatusRole, // the row's status text
        CanCancelRole,
        FinishedRole,
    };

    explicit ActivityListModel(ExportActivityCenter& activity, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        std::string id;
        std::string title;
        std::string stage;
        double fraction = 0;
        double stageFraction = 0;
        std::string status;
        bool canCancel = false;
        bool finished = false;
        bool operator==(const Row&) const = default;
    };
    void update();
    std::vector<Row> read() const;

    ExportActivityCenter& m_activity;
    std::vector<Row> m_rows;
};

} // namespace glyphory
