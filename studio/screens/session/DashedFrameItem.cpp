/*
 * Strokes a dashed rounded rectangle that stays within the item, and repaints when one of its
 * properties changes.
 */
#include "studio/screens/session/DashedFrameItem.h"

#include <QPainter>

namespace glyphory {

DashedFrameItem::DashedFrameItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &DashedFrameItem::changed, this, [this] { update(); });
}

void DashedFrameItem::paint(QPainter* painter)
{
    if (m_lineWidth <= 0 || width() <= m_lineWidth || height() <= m_lineWidth)
        return;
    QPen pen(m_color, m_lineWidth);
    // The pen measures its pattern in line widths.
    const qreal units = m_dash > 0 ? m_dash / m_lineWidth : 1;
    // A dash of 6 with a line width of 2 gives 3 units.
    pen.setDashPattern({ units, units });
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // A stroke straddles its path, so the path moves in by half a width: at 200 wide and a line of
    // 2 it runs from 1 to 199, and radius 16 becomes 15.
    const qreal inset = m_lineWidth / 2;
    painter->drawRoundedRect(QRectF(inset, inset, width() - m_lineWidth, height() - m_lineWidth),
        std::max<qreal>(0, m_radius - inset), std::max<qreal>(0, m_radius - inset));
}

} // namespace glyphory
