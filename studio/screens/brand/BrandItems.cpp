/*
 * Puts the brand shapes on screen as Qt Quick items, with the geometry taken from BrandPaths. The
 * setters ignore an unchanged value; otherwise they store it, request a repaint and then emit
 * their signal. No paths are kept here: paint() works them out again from the stored value or the
 * item's current size.
 */
#include "studio/screens/brand/BrandItems.h"

#include "studio/screens/brand/BrandPaths.h"

#include <QPainter>

namespace glyphory {

WordmarkItem::WordmarkItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    relayout();
}

void WordmarkItem::setFontSize(double size)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (size == m_fontSize || !(size > 0))
        return;
    m_fontSize = size;
    relayout();
    Q_EMIT fontSizeChanged();
}

double WordmarkItem::rowWidth() const
{
    return wordmarkLayout(m_fontSize).size.width();
}

double WordmarkItem::rowHeight() const
{
    return wordmarkLayout(m_fontSize).size.height();
}

void WordmarkItem::relayout()
{
    const QRectF bounds = wordmarkLayout(m_fontSize).bounds;
    // The right and bottom edges are used, not the width and height, because painting starts at
    // the item's origin. The explicit update() is needed when the item's size is fixed from
    // outside and does not change.
    setImplicitSize(bounds.right(), bounds.bottom());
    update();
}

void WordmarkItem::paint(QPainter* painter)
{
    paintWordmark(*painter, wordmarkLayout(m_fontSize));
}

BangMarkItem::BangMarkItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void BangMarkItem::setColor(const QColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void BangMarkItem::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    painter->drawPath(bangMarkPath(QRectF(0, 0, width(), height())));
}

HandUnderlineItem::HandUnderlineItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Runs only when the width changes, and sets just the implicit height, so a height given
    // explicitly stays in force. The strokes themselves scale with the width alone.
    connect(this, &QQuickItem::widthChanged, this, [this] { setImplicitHeight(width() / 10); });
}

void HandUnderlineItem::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    for (const BrandStroke& stroke : handUnderlineStrokes(width())) {
        painter->setPen(QPen(stroke.color, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPath(stroke.path);
    }
}

NotebookPaperItem::NotebookPaperItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void NotebookPaperItem::setCornerRadius(double radius)
{
    if (radius == m_cornerRadius)
        return;
    m_cornerRadius = radius;
    update();
    Q_EMIT cornerRadiusChanged();
}

void NotebookPaperItem::paint(QPainter* painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    // A radius of zero or less paints without a clip, right into the corners.
    if (m_cornerRadius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(0, 0, width(), height()), m_cornerRadius, m_cornerRadius);
        painter->setClipPath(clip);
    }
    paintNotebookPaper(*painter, QSizeF(width(), height()));
}

} // namespace glyphory
