#pragma once
// The brand shapes as Qt Quick items, painted from the paths of BrandPaths. Main thread (the
// scene graph paints them on the render thread through QQuickPaintedItem's own copy).

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace glyphory {

// Not final: QML derives its element from each item type.
// The product name with its mark and underline; its implicit size holds the underline too.
class WordmarkItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(WordmarkShape)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(double rowWidth READ rowWidth NOTIFY fontSizeChanged)
    Q_PROPERTY(double rowHeight READ rowHeight NOTIFY fontSizeChanged)

public:
    explicit WordmarkItem(QQuickItem* parent = nullptr);
    double fontSize() const { return m_fontSize; }
    void setFontSize(double size);
    double rowWidth() const;
    double rowHeight() const;
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void fontSizeChanged();

private:
    void relayout();
    double m_fontSize = 15;
};

class BangMarkItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(BangMark)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit BangMarkItem(QQuickItem* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void colorChanged();

private:
    QColor m_color;
};

// The double underline stroked across the item's width (its height is width / 10).
class HandUnderlineItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(HandUnderline)

public:
    explicit HandUnderlineItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;
};

// Ruled paper over the whole item, clipped to a rounded rectangle of `cornerRadius`.
class NotebookPaperItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(NotebookPaper)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)

public:
    explicit NotebookPaperItem(QQuickItem* parent = nullptr);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void cornerRadiusChanged();

private:
    double m_cornerRadius = 0;
};

} // namespace glyphory
