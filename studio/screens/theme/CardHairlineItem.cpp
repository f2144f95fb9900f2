/*
 * Strokes a half-unit rounded outline with a vertical white gradient, repainting whenever a new
 * radius is set.
 */
#include "studio/screens/theme/CardHairlineItem.h"

#include <QLinearGradient>
#include <QPainter>

namespace glyphory {

CardHairlineItem::CardHairlineItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void CardHairlineItem::setRadius(double radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    // Schedules a repaint; paint reads the new radius later.
    update();
    Q_EMIT radiusChanged();
}

void CardHairlineItem::paint(QPainter* painter)
{
    constexpr double line = 0.5;
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, QColor(255, 255, 255, qRound(0.14 * 255)));
    gradient.setColorAt(1, QColor(255, 255, 255, qRound(0.03 * 255)));
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(QBrush(gradient), line));
    // Inside the outline: inset by half the line.
    const QRectF box(line / 2, line / 2, width() - line, height() - line);
    // The radius shrinks with the inset so the stroke's outer edge follows the item's corner:
    // radius 16 is drawn at 15.75, and the outer edge lies a quarter further out.
    painter->drawRoundedRect(box, m_radius - line / 2, m_radius - line / 2);
}

} // namespace glyphory
