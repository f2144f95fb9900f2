/*
 * Turns the activity list into menu entries and keeps the menu's actions matched to them. A change
 * signal leads to update(), which computes the wanted entries afresh and compares them with the
 * ones shown: equal lists change nothing, equal shapes are retitled, and anything else is rebuilt.
 * The entry and action vectors run in parallel, so index i in one belongs to index i in the other.
 * A chosen action ends in run(), which looks its row up again by id.
 */
#include "studio/app/tray/MenuBarExportItems.h"

#include "core/activity/ExportActivityCenter.h"

#include <QAction>
#include <QMenu>

#include <algorithm>

namespace glyphory {

MenuBarExportItems::MenuBarExportItems(
    QMenu& menu, QAction* before, ExportActivityCenter& activity, QObject* parent)
    : QObject(parent)
    , m_menu(menu)
    , m_before(before)
    , m_activity(activity)
{
    connect(&m_activity, &ExportActivityCenter::activitiesChanged, this, &MenuBarExportItems::update);
    connect(&m_activity, &ExportActivityCenter::cancellersChanged, this, &MenuBarExportItems::update);
    connect(&m_activity, &ExportActivityCenter::resumersChanged, this, &MenuBarExportItems::update);
    update();
}

MenuBarExportItems::~MenuBarExportItems()
{
    // Deleting a QAction also takes it out of the menu, which outlives this object.
    for (QAction* a : m_actions)
        delete a;
}

// Depends only on the centre passed in. A single Done row with finished activities present gives
// four entries: section, reveal, clear and separator.
std::vector<MenuBarExportItems::Entry> MenuBarExportItems::entries(const ExportActivityCenter& activity)
{
    using Kind = Entry::Kind;
    std::vector<Entry> list;
    if (activity.activities().empty())
        return list;
    list.push_back({ Kind::section, QStringLiteral("Exports"), {} });
    for (const ExportActivity& a : activity.activities()) {
        const QString title = QString::fromStdString(a.title);
        if (const auto* failed = std::get_if<ExportActivity::Failed>(&a.stage)) {
            list.push_back({ Kind::text,
                title + QStringLiteral(": failed — ") + QString::fromStdString(failed->message), a.id });
        } else if (std::holds_alternative<ExportActivity::Done>(a.stage)) {
            QString text = QStringLiteral("Show in Files — ") + title;
            if (a.detail)
                text += QStringLiteral(" · ") + QString::fromStdString(*a.detail);
            list.push_back({ Kind::reveal, text, a.id });
        } else {
            // Rows neither failed nor done get a status line, then the actions open to them: a
            // paused row that can be cancelled yields three entries, text, resume and cancel, in
            // that order.
            list.push_back(
                { Kind::text, title + QStringLiteral(": ") + QString::fromStdString(a.statusText()), a.id });
            if (std::holds_alternative<ExportActivity::Paused>(a.stage))
                list.push_back({ Kind::resume, QStringLiteral("Resume — ") + title, a.id });
            if (a.canCancel)
                list.push_back({ Kind::cancel, QStringLiteral("Cancel — ") + title, a.id });
        }
    }
    if (!activity.finishedActivities().empty())
        list.push_back({ Kind::clearFinished, QStringLiteral("Clear Finished"), {} });
    list.push_back({ Kind::separator, {}, {} });
    return list;
}

void MenuBarExportItems::update()
{
    std::vector<Entry> next = entries(m_activity);
    if (next == m_entries)
        return;
    // The same entries with new words (progress): retitle them in place.
    const bool sameShape = next.size() == m_entries.size()
        && std::equal(next.begin(), next.end(), m_entries.begin(),
            [](const Entry& a, const Entry& b) { return a.kind == b.kind && a.rowId == b.rowId; });
    // Kind and row id must match at the same positions. A row going from running to done swaps its
    // text entry for a reveal entry, so it takes the rebuild below.
    if (sameShape) {
        for (std::size_t i = 0; i < next.size(); ++i)
            if (next[i].text != m_entries[i].text)
                m_actions[i]->setText(next[i].text);
        // Stored only after the loop, which still needs the old texts to find the changed ones.
        m_entries = std::move(next);
        return;
    }
    // Out of the menu now, deleted later: the entry being chosen may be what changed the list.
    for (QAction* a : m_actions) {
        m_menu.removeAction(a);
        a->deleteLater();
    }
    m_actions.clear();
    m_entries = std::move(next);
    for (const Entry& entry : m_entries) {
        QAction* action = nullptr;
        switch (entry.kind) {
        case Entry::Kind::section:
            action = m_menu.insertSection(m_before, entry.text);
            break;
        case Entry::Kind::separator:
            action = m_menu.insertSeparator(m_before);
            break;
        default:
            // Parented to the menu, but the update and the destructor here delete it earlier.
            // Status and failure lines are disabled, so they can be read but not chosen.
            action = new QAction(entry.text, &m_menu);
            action->setEnabled(entry.kind != Entry::Kind::text);
            m_menu.insertAction(m_before, action);
            // The lambda holds a copy of the entry, so it stays valid when m_entries is replaced.
            // Its text may grow old after a retitle, but run() reads only the kind and the row id.
            connect(action, &QAction::triggered, this,
                [this, entry] { run(entry); }); // kind and row never change in place
            break;
        }
        m_actions.push_back(action);
    }
}

void MenuBarExportItems::run(const Entry& entry)
{
    switch (entry.kind) {
    case Entry::Kind::reveal:
        // The row may have left the list since the menu was built; then nothing happens.
        if (const auto row = m_activity.activity(entry.rowId))
            m_activity.revealInFinder(*row);
        break;
    case Entry::Kind::resume:
        // A copy: the handler may replace the map it lives in.
        if (const auto it = m_activity.resumers().find(entry.rowId); it != m_activity.resumers().end()) {
            const auto handler = it->second;
            if (handler)
                handler();
        }
        break;
    case Entry::Kind::cancel:
        m_activity.cancel(entry.rowId);
        break;
    case Entry::Kind::clearFinished:
        m_activity.clearFinished();
        break;
    default:
        break;
    }
}

} // namespace glyphory
