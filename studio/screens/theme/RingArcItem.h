#pragma once
// One arc of a progress ring: the part of the circle from `from` to `to` (shares of the full
// turn, starting at the rightmost point and running clockwise on screen), stroked inside the
// item's square. The ring component layers a track and an arc and turns the arc itself.
// Main thread.

#include <QColor>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace glyphory {

class RingArcItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(RingArc)
    Q_PROPERTY(double from READ from WRITE setFrom NOTIFY arcChanged)
    Q_PROPERTY(double to READ to WRITE setTo NOTIFY arcChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY arcChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY arcChanged)
    Q_PROPERTY(bool roundCap READ roundCap WRITE setRoundCap NOTIFY arcChanged)

public:
    explicit RingArcItem(QQuickItem* parent = nullptr);
    double from() const { return m_from; }
    double to() const { return m_to; }
    double lineWidth() const { return m_lineWidth; }
    QColor color() const { return m_color; }
    bool roundCap() const { return m_roundCap; }
    void setFrom(double v);
    void setTo(double v);
    void setLineWidth(double v);
    void setColor(const QColor& c);
    void setRoundCap(bool v);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void arcChanged();

private:
    void changed();
    double m_from = 0;
    double m_to = 1;
    double m_lineWidth = 2;
    QColor m_color = Qt::white;
    bool m_roundCap = true;
};

// Strokes the arc into a square `side` wide at the origin (shared with the tray's ring image).
void paintRingArc(QPainter& painter, double side, double from, double to, double lineWidth,
    const QColor& color, bool roundCap);

} // namespace glyphory
