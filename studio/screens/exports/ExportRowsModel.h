#pragma once
// The rows of the exports popover: every activity row in the list's order with what its view
// shows (title, source, stage lines, detail, paused badge) and which actions it offers, and the
// actions themselves, which go through the centre's operations and stored handlers only.
//
// Main thread, as the activity centre it reads (passed in, must outlive the model). Changes that
// keep the rows are told as dataChanged of the rows that differ; rows coming or going reset.

#include "core/desktop/RowListModel.h"
#include "studio/screens/exports/ExportStageLines.h"

#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

namespace glyphory {

class ExportActivityCenter;

class ExportRowsModel final : public RowListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window over its activity centre")
    Q_PROPERTY(bool hasFinished READ hasFinished NOTIFY hasFinishedChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        SourceRole, // "iPad" or "mac"
        StageRole, // "queued", "receiving", "rendering", "sending", "paused", "done", "failed"
        DetailRole, // empty when none or when the row failed
        LinesRole, // the stage lines, a list of maps
        ShowRevealRole,
        ShowResumeRole,
        ShowPauseRole,
        ShowCancelRole,
        ShowDismissRole,
    };

    explicit ExportRowsModel(ExportActivityCenter& activity, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    bool hasFinished() const { return m_hasFinished; }

    Q_INVOKABLE void reveal(const QString& id);
    Q_INVOKABLE void resume(const QString& id);
    Q_INVOKABLE void pause(const QString& id);
    Q_INVOKABLE void cancel(const QString& id);
    Q_INVOKABLE void dismiss(const QString& id);
    Q_INVOKABLE void clearFinished();

Q_SIGNALS:
    void hasFinishedChanged();

private:
    struct Row {
        std::string id;
        std::string title;
        bool fromTablet = true;
        std::string stage;
        std::string detail;
        std::vector<ExportStageLine> lines;
        bool showReveal = false;
        bool showResume = false;
        bool showPause = false;
        bool showCancel = false;
        bool showDismiss = false;
        bool operator==(const Row&) const = default;
    };
    void update();
    std::vector<Row> read() const;

    ExportActivityCenter& m_activity;
    std::vector<Row> m_rows;
    bool m_hasFinished = false;
};

// The words of the stage cases, as the rows give them to views.
const char* exportStageWord(const ExportActivity::Stage& stage);

// A row's stage lines as the views' ExportStageRows reads them (index, title, symbol, status…).
QVariantList exportStageLinesValue(const std::vector<ExportStageLine>& lines);

} // namespace glyphory
