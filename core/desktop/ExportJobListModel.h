#pragma once
// The desktop exports as rows for views, in path order of their lessons: the lesson's bundle
// path and name, the stage ("queued", "running", "finished", "failed"), the fraction, the
// seconds left when known, and the text (the movie's path when finished, the sentence when
// failed), readable by role name from QML.
//
// Main thread only. Progress of a kept set of jobs is told as dataChanged; jobs coming or
// going reset the model.

#include "core/desktop/RowListModel.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glyphory {

class MacExportQueue;

class ExportJobListModel final : public RowListModel {
    Q_OBJECT

public:
    enum Role {
        PathRole = Qt::UserRole + 1,
        NameRole,
        StageRole,
        FractionRole,
        EtaRole, // seconds, or undefined
        TextRole,
    };

    explicit ExportJobListModel(MacExportQueue& queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        std::filesystem::path path;
        std::string stage;
        double fraction = 0;
        std::optional<double> eta;
        std::string text;
        bool operator==(const Row&) const = default;
    };
    void update();
    std::vector<Row> read() const;

    MacExportQueue& m_queue;
    std::vector<Row> m_rows;
};

} // namespace glyphory
