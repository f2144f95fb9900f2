#pragma once
// The card's border: the inner hairline of its rounded rectangle, bright at the top (white 0.14)
// and faint at the bottom (white 0.03). Main thread.

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace glyphory {

class CardHairlineItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(CardHairline)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit CardHairlineItem(QQuickItem* parent = nullptr);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    void paint(QPainter* painter) override;

Q_SIGNALS:
    void radiusChanged();

private:
    double m_radius = 16;
};

} // namespace glyphory
