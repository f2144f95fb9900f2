/*
 * Shows export progress in the tray icon and tooltip. A change of the activity list leads to
 * update(), which picks the idle symbol or a progress ring from the centre's active count and
 * overall fraction. The percent last shown is remembered, so the icon is set again only when it
 * would look different, while the tooltip is compared separately.
 */
#include "studio/app/tray/MenuBarLabel.h"

#include "core/activity/ExportActivityCenter.h"
#include "studio/screens/theme/SymbolicIcons.h"
#include "studio/screens/theme/ThemeRules.h"

#include <QPainter>
#include <QPainterPath>
#include <QSystemTrayIcon>

#include <algorithm>
#include <cmath>

namespace glyphory {

namespace {

constexpr double kSide = 18; // points
constexpr double kScale = 2; // pixels per point, so the ring stays crisp on dense panels

QIcon drawRing(int percent)
{
    QImage image(int(kSide * kScale), int(kSide * kScale), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter is made, so drawing below is in points: 18 units span the 36 pixels.
    image.setDevicePixelRatio(kScale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Panels give no template tint here; the light text colour reads on the usual dark panel.
    QColor track = palette::text;
    track.setAlphaF(0.28f);
    const QRectF inset(3.5, 3.5, kSide - 7, kSide - 7);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(inset);
    // At least 2 percent is drawn, a 7.2 degree arc, so an export that has just begun is still
    // visible on the track.
    const int q = std::max(percent, 2);
    painter.setPen(QPen(palette::text, 2, Qt::SolidLine, Qt::RoundCap));
    if (q >= 100) {
        painter.drawEllipse(inset);
    } else {
        QPainterPath arc;
        arc.arcMoveTo(inset, 90);
        // Angles start at the top and a negative sweep runs clockwise: 25 percent sweeps 90
        // degrees and ends at three o'clock.
        arc.arcTo(inset, 90, -q * 3.6);
        painter.drawPath(arc);
    }
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

} // namespace

MenuBarLabel::MenuBarLabel(QSystemTrayIcon& icon, ExportActivityCenter& activity, QObject* parent)
    : QObject(parent)
    , m_icon(icon)
    , m_activity(activity)
    , m_idle(QPixmap::fromImage(symbolicIcon(QStringLiteral("document-edit-symbolic"), 36, palette::text)))
{
    connect(&m_activity, &ExportActivityCenter::activitiesChanged, this, &MenuBarLabel::update);
    update();
}

int MenuBarLabel::ringPercent(double fraction)
{
    // Positive infinity counts as full; NaN and negative infinity fail the comparison and give 0.
    if (!std::isfinite(fraction))
        return fraction > 0 ? 100 : 0;
    return static_cast<int>(std::clamp(std::round(fraction * 100), 0.0, 100.0));
}

const QIcon& MenuBarLabel::ringImage(double fraction)
{
    const int p = ringPercent(fraction);
    auto it = m_rings.find(p);
    if (it == m_rings.end())
        it = m_rings.emplace(p, drawRing(p)).first;
    // Map nodes do not move on insertion, so references returned earlier stay valid.
    return it->second;
}

void MenuBarLabel::update()
{
    if (m_activity.activeCount() == 0) {
        // The null check lets the first call through, when the shown percent already reads −1 but
        // no icon is set.
        if (m_shownPercent != -1 || m_icon.icon().isNull()) {
            m_shownPercent = -1;
            m_icon.setIcon(m_idle);
            m_icon.setToolTip(QStringLiteral("Quillivant!"));
        }
        return;
    }
    const double overall = m_activity.overallFraction();
    const QString text = QString::fromStdString(percentText(overall));
    const int p = ringPercent(overall);
    if (p != m_shownPercent) {
        m_shownPercent = p;
        m_icon.setIcon(ringImage(overall));
    }
    if (m_icon.toolTip() != text)
        m_icon.setToolTip(text);
}

} // namespace glyphory
