#pragma once
// The tray icon itself: the pen symbol while nothing exports (tooltip "Quillivant!"), otherwise
// a small ring of the overall fraction with the percent in the tooltip. Ring images are made
// once per whole percent and kept for the life of the label, so a percent shown again is a
// lookup.
//
// Main thread. The icon and the centre are not owned and must outlive this object.

#include <QIcon>
#include <QObject>

#include <map>

class QSystemTrayIcon;

namespace glyphory {

class ExportActivityCenter;

class MenuBarLabel final : public QObject {
    Q_OBJECT

public:
    MenuBarLabel(QSystemTrayIcon& icon, ExportActivityCenter& activity, QObject* parent = nullptr);

    // The ring for `fraction`: rounded to the nearest percent (halves away from zero), 0…100.
    const QIcon& ringImage(double fraction);
    std::size_t cachedRings() const { return m_rings.size(); }
    // Refreshes the icon and tooltip from the centre (also run on every list change).
    void update();

    // The percent the ring of `fraction` shows.
    static int ringPercent(double fraction);

private:
    QSystemTrayIcon& m_icon;
    ExportActivityCenter& m_activity;
    std::map<int, QIcon> m_rings;
    QIcon m_idle;
    int m_shownPercent = -1; // −1: the idle symbol
};

} // namespace glyphory
