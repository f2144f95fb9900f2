#pragma once
// A list model over a vector of plain rows that tells its views only what changed: a new set of
// items resets the list, the same items in the same order report each row whose value changed.
// Main thread only, as every model.

#include <QAbstractListModel>

#include <algorithm>
#include <utility>
#include <vector>

namespace glyphory {

class RowListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

protected:
    // `sameItem(a, b)` says whether two rows show the same item (its id), `==` whether they are equal.
    template<class Row, class SameItem>
    void replaceRows(std::vector<Row>& rows, std::vector<Row> next, SameItem sameItem)
    {
        const bool sameItems
            = next.size() == rows.size() && std::equal(next.begin(), next.end(), rows.begin(), sameItem);
        if (!sameItems) {
            beginResetModel();
            rows = std::move(next);
            endResetModel();
            return;
        }
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (next[i] == rows[i])
                continue;
            rows[i] = std::move(next[i]);
            const QModelIndex changed = index(static_cast<int>(i));
            Q_EMIT dataChanged(changed, changed);
        }
    }
};

} // namespace glyphory
