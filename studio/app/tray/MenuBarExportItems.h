#pragma once
// The tray menu's block of export entries: under an "Exports" section, one or more entries per
// activity row (a failure or status line, "Show in Files — …", "Resume — …", "Cancel — …"),
// then "Clear Finished" while any row is finished, then a separator; nothing at all while the
// list is empty. Entries are rebuilt only when rows or their kinds of entry change; new words
// (progress) retitle the actions in place, and ticks that leave the words alike touch nothing.
//
// Main thread. The menu and the centre are not owned and must outlive this object; the
// entries are placed before `before` (an action of the menu).

#include <QObject>
#include <QString>

#include <string>
#include <vector>

class QAction;
class QMenu;

namespace glyphory {

class ExportActivityCenter;
struct ExportActivity;

class MenuBarExportItems final : public QObject {
    Q_OBJECT

public:
    MenuBarExportItems(
        QMenu& menu, QAction* before, ExportActivityCenter& activity, QObject* parent = nullptr);
    ~MenuBarExportItems() override;

    // The entries as they stand, for the owner and tests.
    const std::vector<QAction*>& actions() const { return m_actions; }

    // One entry: its text, whether it can be chosen, and what choosing it does.
    struct Entry {
        enum class Kind { section, text, reveal, resume, cancel, clearFinished, separator };
        Kind kind = Kind::text;
        QString text;
        std::string rowId;
        bool operator==(const Entry&) const = default;
    };
    // The entries of the centre's list now.
    static std::vector<Entry> entries(const ExportActivityCenter& activity);

private:
    void update();
    void run(const Entry& entry);

    QMenu& m_menu;
    QAction* m_before;
    ExportActivityCenter& m_activity;
    std::vector<Entry> m_entries;
    std::vector<QAction*> m_actions;
};

} // namespace glyphory
