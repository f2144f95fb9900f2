/*
 * Strokes part of a circle, given as shares of a turn, inside a square. The item only stores the
 * values; its setters funnel real changes through changed(), and paint hands everything to the
 * free function paintRingArc, which needs no item and can serve other painters.
 */
#include "studio/screens/theme/RingArcItem.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace glyphory {

void paintRingArc(QPainter& painter, double side, double from, double to, double lineWidth,
    const QColor& color, bool roundCap)
{
    const double span = std::clamp(to, 0.0, 1.0) - std::clamp(from, 0.0, 1.0);
    // Written as negations so that a NaN share or size also returns here, since comparisons with
    // NaN are false.
    if (!(span > 0) || !(side > lineWidth))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, lineWidth, Qt::SolidLine, roundCap ? Qt::RoundCap : Qt::FlatCap));
    const double inset = lineWidth / 2;
    const QRectF box(inset, inset, side - lineWidth, side - lineWidth);
    // A closed ellipse has no ends, so no caps or seam show on a full ring.
    if (span >= 1) {
        painter.drawEllipse(box);
    } else {
        // Qt's angles run counter-clockwise from three o'clock; the ring's run clockwise.
        QPainterPath arc;
        // Negated angles turn clockwise: from 0.25 with span 0.5 starts at -90 degrees, six
        // o'clock, and sweeps -180 degrees through nine to twelve.
        arc.arcMoveTo(box, -from * 360);
        arc.arcTo(box, -from * 360, -span * 360);
        painter.drawPath(arc);
    }
    painter.restore();
}

RingArcItem::RingArcItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RingArcItem::changed()
{
    update();
    Q_EMIT arcChanged();
}

void RingArcItem::setFrom(double v)
{
    if (v != m_from) {
        m_from = v;
        changed();
    }
}

void RingArcItem::setTo(double v)
{
    if (v != m_to) {
        m_to = v;
        changed();
    }
}

void RingArcItem::setLineWidth(double v)
{
    if (v != m_lineWidth) {
        m_lineWidth = v;
        changed();
    }
}

void RingArcItem::setColor(const QColor& c)
{
    if (c != m_color) {
        m_color = c;
        changed();
    }
}

void RingArcItem::setRoundCap(bool v)
{
    if (v != m_roundCap) {
        m_roundCap = v;
        changed();
    }
}

void RingArcItem::paint(QPainter* painter)
{
    // The square sits at the item's origin, so in an item that is not square the ring keeps to the
    // top left.
    paintRingArc(*painter, std::min(width(), height()), m_from, m_to, m_lineWidth, m_color, m_roundCap);
}

} // namespace glyphory
